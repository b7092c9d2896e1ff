/*
 * Counts how uploads end, how many points they carried or lost, and how long they took. Each
 * recorder fetches one shared set of metric vectors through Vecs(), picks the series for its label
 * values and adds to it. The first recorder to run builds and registers that set, and later calls
 * from any thread reuse it. Label values are matched by position, so each recorder must pass them
 * in the order Vecs() declares them.
 */
#include "feed/aggr/send_stats.h"

#include <string>
#include <vector>

#include "base/install_paths.h"
#include "metrics/registry.h"

namespace qv::feed::aggr {

namespace {

// Vecs() fills this by position. The first four members have one type, so swapping two of them
// would still compile and would count under the wrong metric.
struct SendVecs {
  metrics::CounterVec* success;
  metrics::CounterVec* failed;
  metrics::CounterVec* points;
  metrics::CounterVec* lost;
  metrics::SummaryVec* latency;
};

metrics::Opts Opts(std::string name, std::string help, std::vector<std::string> labels) {
  return metrics::Opts{.Namespace = "quorvel",
                       .Subsystem = "io",
                       .Name = std::move(name),
                       .Help = std::move(help),
                       .Labels = std::move(labels)};
}

const SendVecs& Vecs() {
  // Initialising a function-local static is thread-safe, so registration happens once even when
  // several senders record at the same moment. The set is never deleted, which keeps it usable by
  // threads still recording while the process exits.
  static const SendVecs* v = [] {
    const std::vector<std::string> kTypeCat = {"type", "category"};
    const std::vector<std::string> kTypeCatReason = {"type", "category", "reason"};
    metrics::Opts latency =
        Opts("aggr_send_latency_seconds", "Aggregation data send latency in seconds", kTypeCat);
    // Opts() has no parameter for objectives, so they are set here, before the options are moved
    // into the summary.
    latency.Objectives = base::PreciseP99Objectives();
    auto* out = new SendVecs{
        metrics::NewCounterVec(
            Opts("aggr_send_success_total", "Aggregation data send success count", kTypeCat)),
        metrics::NewCounterVec(
            Opts("aggr_send_failed_total", "Aggregation data send failed count", kTypeCatReason)),
        metrics::NewCounterVec(
            Opts("aggr_send_points_total", "Aggregation data points sent count", kTypeCat)),
        metrics::NewCounterVec(
            Opts("aggr_lost_points_total", "Aggregation data points lost count", kTypeCatReason)),
        metrics::NewSummaryVec(std::move(latency)),
    };
    metrics::MustRegister({out->success, out->failed, out->points, out->lost, out->latency});
    return out;
  }();
  return *v;
}

}  // namespace

void RecordSendSuccess(std::string_view type, std::string_view category) {
  Vecs().success->WithLabelValues({type, category})->Inc();
}
void RecordSendFailed(std::string_view type, std::string_view category, std::string_view reason) {
  Vecs().failed->WithLabelValues({type, category, reason})->Inc();
}
void RecordSendPoints(std::string_view type, std::string_view category, int64_t n) {
  Vecs().points->WithLabelValues({type, category})->Add(static_cast<double>(n));
}
void RecordLostPoints(std::string_view type, std::string_view category, std::string_view reason,
                      int64_t n) {
  Vecs().lost->WithLabelValues({type, category, reason})->Add(static_cast<double>(n));
}
void RecordSendLatency(std::string_view type, std::string_view category, absl::Duration d) {
  // Observed in seconds to match the metric's name: 250 ms is recorded as 0.25.
  Vecs().latency->WithLabelValues({type, category})->Observe(absl::ToDoubleSeconds(d));
}

}  // namespace qv::feed::aggr
