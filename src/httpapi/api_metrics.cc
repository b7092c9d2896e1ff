/*
 * Counts API requests in four metric families and caches the children that requests touch. F()
 * builds the families on first use, and RegisterAPIMetrics hands those same objects to the
 * registry, so a request observed before registration is still counted. ObserveAPI reduces the
 * path to a bounded label, estimates the request size and passes both to a ChildCache owned by the
 * calling thread. The cache goes back to the families when it meets a label set it does not hold,
 * or the first latency of one it does.
 */
#include "httpapi/api_metrics.h"

#include <array>
#include <mutex>

#include "base/install_paths.h"
#include "httpapi/api_errors.h"
#include "metrics/registry.h"

namespace qv::httpapi {
namespace {

// Label values are passed by position, so this order has to match Entry::Labels.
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
    // The latency summary gets its own ten-minute age limit; the size summary keeps the Opts
    // default.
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

// The children of the label sets this thread used last: a request of a set
// seen before is counted without building labels or locking the families.
// These families never delete a child, so the pointers stay valid. The latency child is
// made only when a request of its set has a latency, as the families would.
class ChildCache {
 public:
  void Observe(std::string_view api, std::string_view method, std::string_view status,
               std::optional<absl::Duration> elapsed, int64_t size) {
    Entry& e = Find(api, method, status);
    e.total->Inc();
    if (elapsed) {
      if (e.elapsed == nullptr) e.elapsed = F().elapsed->WithLabelValues(e.Labels());
      e.elapsed->Observe(absl::ToDoubleSeconds(*elapsed));
    }
    e.req_size->Observe(static_cast<double>(size));
  }

 private:
  struct Entry {
    std::string api, method, status;
    metrics::Counter* total = nullptr;  // nullptr: the entry is free
    metrics::Observer* elapsed = nullptr;
    metrics::Observer* req_size = nullptr;

    std::vector<std::string> Labels() const { return {api, method, status}; }
  };

  // A linear scan over 16 entries; on a miss the slots are refilled in turn, so the 17th distinct
  // set replaces the first even if that one is still in use. Eviction loses no counts, because the
  // child itself stays in its family.
  Entry& Find(std::string_view api, std::string_view method, std::string_view status) {
    for (Entry& e : entries_) {
      if (e.total != nullptr && e.api == api && e.method == method && e.status == status) {
        return e;
      }
    }
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    e.api.assign(api);
    e.method.assign(method);
    e.status.assign(status);
    const std::vector<std::string> labels = e.Labels();
    e.total = F().total->WithLabelValues(labels);
    // The old pointer belongs to the set just replaced; keeping it would record this set's
    // latencies under the wrong labels.
    e.elapsed = nullptr;
    e.req_size = F().req_size->WithLabelValues(labels);
    return e;
  }

  std::array<Entry, 16> entries_;
  size_t next_ = 0;
};

}  // namespace

void RegisterAPIMetrics() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Families& f = F();
    metrics::MustRegister({f.elapsed, f.req_size, f.total, f.tags_updated});
  });
}

// For GET /v1/ping over HTTP/1.1 with host "localhost" and no other header this gives 8 + 3 + 8 +
// 9 = 28. An undeclared length is -1 and adds nothing.
int64_t ApproximateRequestSize(const Request& r) {
  int64_t n = static_cast<int64_t>(r.path.size() + r.method.size() + r.proto.size());
  for (const auto& [k, v] : r.headers) n += static_cast<int64_t>(k.size() + v.size());
  n += static_cast<int64_t>(r.host.size());
  if (r.content_length > 0) n += r.content_length;
  return n;
}

// Clients choose the text after the write prefix, so passing it through would let them create
// label sets without bound. Paths outside the prefix are returned unchanged.
std::string_view APILabel(std::string_view path) {
  if (!path.starts_with(kWritePrefix)) return path;
  for (const auto& [category, write_path] : WritePaths()) {
    if (path == write_path) return path;
  }
  return kRefusedWritePath;
}

void ObserveAPI(std::string_view api, const Request& r, std::string_view status,
                std::optional<absl::Duration> elapsed) {
  // One cache per thread, so its entries and next_ need no lock.
  thread_local ChildCache cache;
  cache.Observe(APILabel(api), r.method, status, elapsed, ApproximateRequestSize(r));
}

metrics::GaugeVec* GlobalTagsLastUpdated() { return F().tags_updated; }

}  // namespace qv::httpapi
