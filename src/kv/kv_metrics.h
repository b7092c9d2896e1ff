#pragma once
// Self-metrics of the key-value store and of the reloads it causes. They are
// created on first use and registered by RegisterKVMetrics, which the agent's
// start-up calls once.

#include "metrics/registry.h"

namespace qv::kv {

metrics::CounterVec* KVUpdateTotal();             // quorvel_kv_update_total{name}
metrics::SummaryVec* KVPullLatency();             // quorvel_kv_pull_latency_seconds{status}
metrics::Gauge* KVLastUpdateTimestamp();          // quorvel_kv_last_update_timestamp_seconds
metrics::GaugeVec* KVInputLastReloadTimestamp();  // ..._input_last_reload_timestamp_seconds{source}
metrics::CounterVec* KVInputReloadTotal();        // quorvel_kv_input_reload_total{source}

// Registers the five in the process registry, in the order above; the
// unlabelled gauge is listed at 0 from then on.
void RegisterKVMetrics();

}  // namespace qv::kv
