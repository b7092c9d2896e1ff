#include "gateway/dnswatcher.h"

#include "base/install_paths.h"
#include "metrics/registry.h"

namespace qv::gateway {
namespace {

// quorvel_dns_*: only the domain counter is filled here; the watch task
// fills the other three.
struct DNSMetrics {
  metrics::CounterVec* domain_total;
  metrics::CounterVec* ip_updated;
  metrics::CounterVec* watch_run;
  metrics::SummaryVec* cost;
};

const DNSMetrics& Metrics() {
  static const DNSMetrics* m = [] {
    auto opt = [](std::string name, std::string help, std::vector<std::string> labels) {
      return metrics::Opts{.Namespace = "quorvel",
                           .Subsystem = "dns",
                           .Name = std::move(name),
                           .Help = std::move(help),
                           .Labels = std::move(labels)};
    };
    metrics::Opts cost = opt("cost_seconds", "DNS IP lookup cost", {"domain", "status"});
    cost.Objectives = base::DefaultObjectives();
    auto* d = new DNSMetrics{
        metrics::NewCounterVec(opt("domain_total", "DNS watched domain counter", {})),
        metrics::NewCounterVec(opt("ip_updated_total", "Domain IP updated counter", {"domain"})),
        metrics::NewCounterVec(opt("watch_run_total", "Watch run counter", {"interval"})),
        metrics::NewSummaryVec(cost),
    };
    metrics::MustRegister({d->domain_total, d->ip_updated, d->watch_run, d->cost});
    return d;
  }();
  return *m;
}

[[maybe_unused]] const bool kDnsMetricsRegistered = (Metrics(), true);

std::mutex registry_mu;
std::vector<std::shared_ptr<IDNSWatcher>>& Registry() {
  static auto* list = new std::vector<std::shared_ptr<IDNSWatcher>>();
  return *list;
}

}  // namespace

void AddWatcher(std::shared_ptr<IDNSWatcher> watcher) {
  std::lock_guard lock(registry_mu);
  Registry().push_back(std::move(watcher));
  Metrics().domain_total->WithLabelValues(std::vector<std::string>{})->Inc();
}

std::vector<std::shared_ptr<IDNSWatcher>> Watchers() {
  std::lock_guard lock(registry_mu);
  return Registry();
}

std::shared_ptr<DNSCacher> DNSCacher::InitDNSCache(std::string domain, DNSUpdateCallback callback) {
  auto cacher = std::make_shared<DNSCacher>();
  cacher->domain_ = std::move(domain);
  cacher->callback_ = std::move(callback);
  AddWatcher(cacher);
  return cacher;
}

std::vector<std::string> DNSCacher::GetIPs() const {
  std::lock_guard lock(mu_);
  return ips_;
}

void DNSCacher::SetIPs(std::vector<std::string> ips) {
  std::lock_guard lock(mu_);
  ips_ = std::move(ips);
}

absl::Status DNSCacher::Update() {
  // Held while the callback runs, so that Detach returns only once no
  // callback is running any more.
  std::lock_guard lock(callback_mu_);
  return callback_ ? callback_() : absl::OkStatus();
}

void DNSCacher::Detach() {
  std::lock_guard lock(callback_mu_);
  callback_ = nullptr;
}

}  // namespace qv::gateway
