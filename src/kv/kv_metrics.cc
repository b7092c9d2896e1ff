/*
 * Creates each metric vector on first use and hands out the same pointer afterwards. The vectors
 * are function-local statics that are never deleted, so the pointers stay valid until the process
 * ends. Registration goes through the same accessors, so counts made before it belong to the
 * registered objects too.
 */
#include "kv/kv_metrics.h"

namespace qv::kv {
namespace {

metrics::Opts KVOpts(const char* name, const char* help, std::vector<std::string> labels) {
  return metrics::Opts{.Namespace = "quorvel",
                       .Subsystem = "kv",
                       .Name = name,
                       .Help = help,
                       .Labels = std::move(labels)};
}

// Kept apart from the public accessor because registration takes the vector, while callers set its
// single child without labels.
metrics::GaugeVec* LastUpdateVec() {
  static auto* v =
      metrics::NewGaugeVec(KVOpts("last_update_timestamp_seconds", "KV last update time", {}));
  return v;
}

}  // namespace

metrics::CounterVec* KVUpdateTotal() {
  static auto* v = metrics::NewCounterVec(KVOpts("update_total", "KV updated count", {"name"}));
  return v;
}

metrics::SummaryVec* KVPullLatency() {
  // The lambda sets the objectives before the vector is built, still inside the one-time
  // initialisation.
  static auto* v = [] {
    metrics::Opts o = KVOpts("pull_latency_seconds", "KV pull latency", {"status"});
    // Quantile and its allowed rank error: the reported median may lie between ranks 0.45 and
    // 0.55.
    o.Objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.01}};
    return metrics::NewSummaryVec(std::move(o));
  }();
  return v;
}

metrics::Gauge* KVLastUpdateTimestamp() { return LastUpdateVec()->WithLabelValues({}); }

metrics::GaugeVec* KVInputLastReloadTimestamp() {
  static auto* v = metrics::NewGaugeVec(
      KVOpts("input_last_reload_timestamp_seconds", "Input last reload timestamp", {"source"}));
  return v;
}

metrics::CounterVec* KVInputReloadTotal() {
  static auto* v =
      metrics::NewCounterVec(KVOpts("input_reload_total", "Input reload count", {"source"}));
  return v;
}

void RegisterKVMetrics() {
  metrics::MustRegister({KVUpdateTotal(), KVPullLatency(), LastUpdateVec(),
                         KVInputLastReloadTimestamp(), KVInputReloadTotal()});
  KVLastUpdateTimestamp();  // unlabelled, so listed from the start
}

}  // namespace qv::kv
