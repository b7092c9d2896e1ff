#pragma once
// The feed's self-metrics (quorvel_io_*, quorvel_input_collect_latency_seconds),
// registered once with the process registry in the order of the members, and
// FeedMetrics, which reads gathered families back into one status per input.
// The feed updates the first nine and the time-adjusted counter; the output
// keeps the queue, flush, worker and feed-wait metrics current.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "metrics/registry.h"

namespace qv::feed {

struct FeedMetricVecs {
  metrics::CounterVec* feed_total;                  // name, category
  metrics::SummaryVec* feed_point;                  // name, category
  metrics::CounterVec* input_filter_point_total;    // name, category
  metrics::CounterVec* aggr_selected_point_total;   // name, category
  metrics::CounterVec* aggr_batch_package_total;    // name, category
  metrics::CounterVec* aggr_tail_sampling_package;  // name, category
  metrics::GaugeVec* last_feed_timestamp_seconds;   // name, category
  metrics::SummaryVec* collect_latency_seconds;     // name, category
  metrics::SummaryVec* aggr_process_cost_seconds;   // name, category
  metrics::GaugeVec* queue_points;                  // category
  metrics::GaugeVec* chan_usage;                    // category
  metrics::GaugeVec* chan_capacity;                 // category
  metrics::CounterVec* flush_total;                 // category
  metrics::CounterVec* point_time_adjusted_total;   // category, name
  metrics::GaugeVec* flush_workers;                 // category
  metrics::SummaryVec* feed_cost_seconds;           // category, from
};

// Made and registered on first use (at program start in the agent).
const FeedMetricVecs& FeedStats();
// The `name` label for a feed's input name. Input names come from outside
// (the write routes' `?input=`), so past kMaxFeedNames distinct names every
// new one is counted under kOtherFeedName.
inline constexpr size_t kMaxFeedNames = 256;
inline constexpr std::string_view kOtherFeedName = "other";
std::string NameLabel(std::string_view input);

// The sixteen collectors in registration order.
std::vector<metrics::Collector*> Metrics();

// One input's feed status, as the host object reports it.
struct CollectorStatus {
  std::string Name;
  int64_t Count = 0;
  std::string Version;
  int64_t LastTime = 0;
  std::string LastErr;
  int64_t LastErrTime = 0;

  // {"name":..,"count":..} plus version, last_time, last_err, last_err_time
  // when they are set.
  std::string ToJSON() const;
  bool operator==(const CollectorStatus&) const = default;
};

// From gathered families: inputs from quorvel_inputs_instance (count 0), else
// from quorvel_io_feed_total; then their last errors (dropped when older than
// `expiry`) and last feed times. `now` is when the expiry is measured to.
std::vector<CollectorStatus> FeedMetrics(const std::vector<metrics::MetricFamily>& families,
                                         absl::Duration expiry, absl::Time now = absl::Now());

}  // namespace qv::feed
