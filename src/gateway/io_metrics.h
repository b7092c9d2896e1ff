#pragma once
// The gateway client's metric vectors (quorvel_io_*), registered with the
// process registry when the program starts. The write path, the queues and
// the flush workers update them.

#include <string>
#include <vector>

#include "metrics/registry.h"

namespace qv::gateway {

// Options of a quorvel_io_* metric; summaries get the objectives 0.5, 0.9
// and 0.99.
metrics::Opts IOOpts(std::string name, std::string help, std::vector<std::string> labels,
                     bool summary = false);

struct IOMetricVecs {
  metrics::SummaryVec* wal_flush;         // category (alias), gzip, queue
  metrics::CounterVec* wal_point_total;   // category (alias), status
  metrics::SummaryVec* wal_put_retried;   // category (alias)
  metrics::CounterVec* http_drop_points;  // category (name), error
  metrics::SummaryVec* failcache_bytes;   // category (alias)
  metrics::GaugeVec* wal_mem_len;         // category (alias)
  metrics::CounterVec* flush_drop_pkg;    // category (name)
  metrics::SummaryVec* grouped_request;   // category (name)
  // 1 while puts to the category's queue fail (a full or failing disk).
  metrics::GaugeVec* wal_put_failing;     // category (alias)
};

const IOMetricVecs& IOMetrics();

}  // namespace qv::gateway
