#include "gateway/send_metrics.h"

#include "gateway/io_metrics.h"

namespace qv::gateway {
namespace {

[[maybe_unused]] const bool kSendMetricsRegistered = (SendMetrics(), true);

}  // namespace

const SendMetricVecs& SendMetrics() {
  static const SendMetricVecs* m = [] {
    auto* v = new SendMetricVecs{
        metrics::NewCounterVec(
            IOOpts("endpoint_point_total",
                   "Uploaded points, partitioned by category and send status(HTTP status)",
                   {"category", "owner", "status"})),
        metrics::NewCounterVec(IOOpts(
            "endpoint_point_bytes_total",
            "Uploaded points bytes, partitioned by category and pint send status(HTTP status)",
            {"category", "enc", "owner", "status"})),
        metrics::NewSummaryVec(
            IOOpts("endpoint_api_latency_seconds",
                   "HTTP request latency partitioned by HTTP API(method@url) and HTTP status",
                   {"api", "owner", "status"}, true)),
        metrics::NewCounterVec(
            IOOpts("http_retry_total", "HTTP retried count", {"api", "owner", "status"})),
    };
    metrics::MustRegister({v->point_total, v->point_bytes, v->api_latency, v->retry_total});
    return v;
  }();
  return *m;
}

}  // namespace qv::gateway
