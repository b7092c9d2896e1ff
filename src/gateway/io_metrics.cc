#include "gateway/io_metrics.h"

#include "base/install_paths.h"

namespace qv::gateway {

metrics::Opts IOOpts(std::string name, std::string help, std::vector<std::string> labels,
                     bool summary) {
  metrics::Opts o{.Namespace = "quorvel",
                  .Subsystem = "io",
                  .Name = std::move(name),
                  .Help = std::move(help),
                  .Labels = std::move(labels)};
  if (summary) o.Objectives = base::PreciseP99Objectives();
  return o;
}

namespace {

[[maybe_unused]] const bool kIOMetricsRegistered = (IOMetrics(), true);

}  // namespace

const IOMetricVecs& IOMetrics() {
  static const IOMetricVecs* m = [] {
    auto* v = new IOMetricVecs{
        metrics::NewSummaryVec(IOOpts("halvern_wal_flush", "Halvern WAL worker flushed bytes",
                                   {"category", "gzip", "queue"}, true)),
        metrics::NewCounterVec(IOOpts("wal_point_total", "WAL queued points", {"category", "status"})),
        metrics::NewSummaryVec(
            IOOpts("wal_put_retried", "WAL put retried on disk full", {"category"}, true)),
        metrics::NewCounterVec(IOOpts("halvern_http_drop_point_total", "Halvern write drop points",
                                   {"category", "error"})),
        metrics::NewSummaryVec(IOOpts("flush_failcache_bytes",
                                   "IO flush fail-cache bytes(in gzip) summary", {"category"},
                                   true)),
        metrics::NewGaugeVec(
            IOOpts("halvern_wal_mem_len", "Halvern WAL's memory queue length", {"category"})),
        metrics::NewCounterVec(IOOpts("flush_drop_pkg_total",
                                   "WAL flush dropped packages count due to expiration",
                                   {"category"})),
        metrics::NewSummaryVec(
            IOOpts("grouped_request", "Grouped requests under sinker", {"category"}, true)),
        metrics::NewGaugeVec(IOOpts("wal_put_failing",
                                    "1 while bodies cannot be put into the WAL queue (disk full "
                                    "or failing), written writes are refused meanwhile",
                                    {"category"})),
    };
    metrics::MustRegister({v->wal_flush, v->wal_point_total, v->wal_put_retried,
                           v->http_drop_points, v->failcache_bytes, v->wal_mem_len,
                           v->flush_drop_pkg, v->grouped_request, v->wal_put_failing});
    return v;
  }();
  return *m;
}

}  // namespace qv::gateway
