#pragma once
// The metrics of endpoint sends (quorvel_io_*), registered with the process
// registry when the program starts, in this order.

#include "metrics/registry.h"

namespace qv::gateway {

struct SendMetricVecs {
  metrics::CounterVec* point_total;  // category, owner, status
  metrics::CounterVec* point_bytes;  // category, enc, owner, status
  metrics::SummaryVec* api_latency;  // api, owner, status
  metrics::CounterVec* retry_total;  // api, owner, status
};

const SendMetricVecs& SendMetrics();

}  // namespace qv::gateway
