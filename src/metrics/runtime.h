#pragma once
// Process-wide self-metrics: the runtime collector (tasks, memory, CPU, open
// files, uptime, data over-use, context switches, IO), the error counter and
// last-error gauge, and the values they read.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "metrics/registry.h"

namespace qv::metrics {

// The start of the process, which uptime is measured from.
absl::Time AgentStartTime();
// 0, or the Unix seconds at which the gateway refused data for over-use.
std::atomic<int64_t>& BeyondUsage();

// Emits the runtime metrics at each gather. The CPU figure is measured over
// `cpu_interval` (one second in the agent), so a gather takes that long.
class RuntimeCollector final : public Collector {
 public:
  explicit RuntimeCollector(absl::Duration cpu_interval = absl::Seconds(1))
      : cpu_interval_(cpu_interval) {}
  std::vector<Desc> Describe() const override;
  void Collect(std::vector<MetricFamily>* out) override;

 private:
  absl::Duration cpu_interval_;
};

// One reported error: what failed and which data categories it concerns.
struct LastError {
  std::string Input = "not-set";
  std::string Source = "not-set";
  std::vector<std::string> Categories;
};
using LastErrorOption = void (*)(LastError*);

// Option makers: input and source fill each other while the other is unset.
struct WithLastErrorInput {
  std::string input;
  void operator()(LastError* e) const;
};
struct WithLastErrorSource {
  std::string source;
  void operator()(LastError* e) const;
};
struct WithLastErrorCategory {
  std::vector<std::string> categories;
  void operator()(LastError* e) const;
};

LastError NewLastError();

// Counts one error in quorvel_error_total{source,category} and stamps
// quorvel_last_err{input,source,category,error} with the time in seconds.
// The reporter's name does not reach the labels.
void FeedLastError(const std::string& reporter, const std::string& error_text);

// Counts `e` under `category` in quorvel_error_total and stamps its
// quorvel_last_err series with the time in seconds. Reports come from outside
// (the last-error route), so the text is cut to kMaxErrorText bytes and past
// kMaxErrorSeries distinct series every new one folds into the series of
// input, source and error kOtherErrors; sources past that many fold alike.
inline constexpr size_t kMaxErrorText = 1024;
inline constexpr size_t kMaxErrorSeries = 256;
inline constexpr std::string_view kOtherErrors = "other";
void CountLastError(const LastError& e, const std::string& category, std::string_view error_text);

// Registers the runtime collector, the error counter and the last-error gauge.
void RegisterProcessMetrics();

CounterVec* ErrorCountVec();
GaugeVec* LastErrorVec();

}  // namespace qv::metrics
