#pragma once
// Benchmarks that drive a server count only what succeeded: every answer's
// status goes into a StatusTally, and a case that saw any status other than
// 2xx (or no answer at all) ends with an error that lists the counts by
// status. A program linked with qv_bench_status_main (qv_bench ... STATUS_MAIN)
// then exits 1 after its report.
#include <map>
#include <string>

#include "benchmark/benchmark.h"

namespace qv::bench {

class StatusTally {
 public:
  // 0 stands for a request that got no answer (a broken connection).
  void Count(int status) { ++by_status_[status]; }

  // Whether every answer counted so far is 2xx.
  bool AllSucceeded() const;

  // Ends the case: an error with the counts when not every answer was 2xx.
  void Report(benchmark::State& state) const;

 private:
  std::map<int, long> by_status_;
};

// The status of a raw HTTP/1.x reply's first line ("HTTP/1.1 200 OK"); 0
// when the text does not start with one.
int StatusOfReply(const std::string& reply);

// Whether some case of this program reported failed answers.
bool AnyAnswerFailed();

}  // namespace qv::bench
