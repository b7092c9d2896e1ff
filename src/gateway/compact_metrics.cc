/*
 * Creates the summary and counter vectors for body building once per process and registers them in
 * the same step. Each call of CompactMetrics returns that one object, and callers record through
 * the pointers it holds.
 */
#include "gateway/compact_metrics.h"

#include "gateway/io_metrics.h"

namespace qv::gateway {
namespace {

// The comma operator drops the returned reference and yields true; the constant exists to force
// the first call during static initialization.
[[maybe_unused]] const bool kCompactMetricsRegistered = (CompactMetrics(), true);

}  // namespace

const CompactMetricVecs& CompactMetrics() {
  static const CompactMetricVecs* m = [] {
    // Entries match the struct's fields by position. Swapping two SummaryVec entries would still
    // compile but record values under the wrong metric name.
    auto* v = new CompactMetricVecs{
        metrics::NewSummaryVec(IOOpts("build_body_cost_seconds", "Build point HTTP body cost",
                                      {"category", "encoding", "stage"}, true)),
        metrics::NewSummaryVec(IOOpts("build_body_points", "Point count for single compact",
                                      {"category", "encoding"}, true)),
        metrics::NewSummaryVec(IOOpts("build_body_batch_points", "Batch HTTP body points",
                                      {"category", "encoding"}, true)),
        metrics::NewSummaryVec(IOOpts("build_body_batch_bytes", "Batch HTTP body size",
                                      {"category", "encoding", "type"}, true)),
        metrics::NewSummaryVec(IOOpts("build_body_batches", "Batch HTTP body batches",
                                      {"category", "encoding"}, true)),
        metrics::NewCounterVec(IOOpts("compact_skipped_point_total",
                                      "Skipped point count during encoding(Protobuf) point",
                                      {"category"})),
        metrics::NewCounterVec(
            IOOpts("compact_body_total", "Compact total body", {"caller", "from", "op", "type"})),
    };
    // A vector added to the struct must be listed here too, or it is filled without being
    // registered.
    metrics::MustRegister({v->build_body_cost, v->build_body_points, v->batch_points,
                           v->batch_bytes, v->batches, v->skipped_points, v->body_total});
    return v;
  }();
  return *m;
}

}  // namespace qv::gateway
