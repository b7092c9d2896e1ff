#pragma once
// The metrics of body building and of the body pool (quorvel_io_*),
// registered with the process registry when the program starts.

#include "metrics/registry.h"

namespace qv::gateway {

struct CompactMetricVecs {
  metrics::SummaryVec* build_body_cost;     // category, encoding, stage
  metrics::SummaryVec* build_body_points;   // category, encoding
  metrics::SummaryVec* batch_points;        // category, encoding
  metrics::SummaryVec* batch_bytes;         // category, encoding, type
  metrics::SummaryVec* batches;             // category, encoding
  metrics::CounterVec* skipped_points;      // category
  metrics::CounterVec* body_total;          // caller, from, op, type
};

const CompactMetricVecs& CompactMetrics();

}  // namespace qv::gateway
