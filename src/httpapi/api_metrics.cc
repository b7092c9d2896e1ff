#include "httpapi/api_metrics.h"

#include <mutex>

#include "base/install_paths.h"
#include "httpapi/api_errors.h"
#include "metrics/registry.h"

namespace qv::httpapi {
namespace {

const std::vector<std::string> kLabels = {"api", "method", "status"};

metrics::Opts Base(std::string name, std::string help) {
  metrics::Opts o;
  o.Namespace = "quorvel";
  o.Subsystem = "http";
  o.Name = std::move(name);
  o.Help = std::move(help);
  o.Labels = kLabels;
  return o;
}

struct Families {
  metrics::SummaryVec* elapsed;
  metrics::SummaryVec* req_size;
  metrics::CounterVec* total;
  metrics::GaugeVec* tags_updated;
};

const Families& F() {
  static const Families f = [] {
    metrics::Opts elapsed = Base("api_elapsed_seconds", "API request cost");
    elapsed.Objectives = base::DefaultObjectives();
    elapsed.MaxAge = absl::Minutes(10);
    metrics::Opts size = Base("api_req_size_bytes", "API request body size");
    size.Objectives = base::DefaultObjectives();
    return Families{
        metrics::NewSummaryVec(std::move(elapsed)),
        metrics::NewSummaryVec(std::move(size)),
        metrics::NewCounterVec(Base("api_total", "API request counter")),
        metrics::NewGaugeVec(
            Base("api_global_tags_last_updated", "Global tag updated timestamp, in second")),
    };
  }();
  return f;
}

}  // namespace

void RegisterAPIMetrics() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Families& f = F();
    metrics::MustRegister({f.elapsed, f.req_size, f.total, f.tags_updated});
  });
}

int64_t ApproximateRequestSize(const Request& r) {
  int64_t n = static_cast<int64_t>(r.path.size() + r.method.size() + r.proto.size());
  for (const auto& [k, v] : r.headers) n += static_cast<int64_t>(k.size() + v.size());
  n += static_cast<int64_t>(r.host.size());
  if (r.content_length > 0) n += r.content_length;
  return n;
}

std::string_view APILabel(std::string_view path) {
  if (!path.starts_with(kWritePrefix)) return path;
  for (const auto& [category, write_path] : WritePaths()) {
    if (path == write_path) return path;
  }
  return kRefusedWritePath;
}

void ObserveAPI(std::string_view api, const Request& r, std::string_view status,
                std::optional<absl::Duration> elapsed) {
  const Families& f = F();
  std::vector<std::string> labels = {std::string(APILabel(api)), r.method, std::string(status)};
  f.total->WithLabelValues(labels)->Inc();
  if (elapsed) f.elapsed->WithLabelValues(labels)->Observe(absl::ToDoubleSeconds(*elapsed));
  f.req_size->WithLabelValues(labels)->Observe(static_cast<double>(ApproximateRequestSize(r)));
}

metrics::GaugeVec* GlobalTagsLastUpdated() { return F().tags_updated; }

}  // namespace qv::httpapi
