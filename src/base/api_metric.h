#pragma once
// Per-API request statistics as the HTTP API's producer and their reader
// exchange them: one APIMetric per finished request on APIMetricCh, a query
// for the totals on APIStatsQueryCh (the answer comes back on the query's own
// channel) and a bare signal on APIMetricSignalCh. The channels live for the
// process and are made on first use.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "base/chan.h"

namespace qv::base {

struct APIMetric {
  std::string API;  // the route
  absl::Duration Latency;
  int64_t StatusCode = 0;
  bool Limited = false;  // refused by the rate limiter
};

struct APIStat {
  int64_t Total = 0;
  absl::Duration LatencyMax, LatencyAvg, Latency;
  int64_t Status1XX = 0, Status2XX = 0, Status3XX = 0, Status4XX = 0, Status5XX = 0;
  int64_t Limited = 0;
};

// NOLINTNEXTLINE(readability-identifier-naming): the query record's own name.
struct qAPIStats {
  std::shared_ptr<Chan<std::map<std::string, APIStat>>> stats;
};

Chan<std::shared_ptr<APIMetric>>& APIMetricCh();    // capacity 32
Chan<std::shared_ptr<qAPIStats>>& APIStatsQueryCh();  // unbuffered
Chan<std::any>& APIMetricSignalCh();                  // unbuffered

}  // namespace qv::base
