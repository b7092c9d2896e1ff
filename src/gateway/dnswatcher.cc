/*
 * Keeps the process-wide list of watched domains and runs the lookups that refresh them.
 * InitDNSCache finds or makes the one cacher of a domain and attaches an owner's callback;
 * WatchDNS repeats WatchDNSOnce, which resolves each watcher, stores a changed address set and
 * calls Update to run the callbacks. Detach undoes the attachment and drops the domain with its
 * last owner. The list and the map by domain share registry_mu, while each cacher guards its
 * addresses and its callbacks with separate mutexes.
 */
#include "gateway/dnswatcher.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "absl/strings/str_join.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/sem.h"
#include "gateway/dns_watch.h"
#include "metrics/registry.h"
#include "net/dial.h"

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

// Lock order is registry_mu first, then a cacher's callback_mu_. Update holds callback_mu_ while
// callbacks run, so a callback must not call InitDNSCache or Detach for its own domain: it would
// wait for a lock its own thread holds.
std::mutex registry_mu;
std::vector<std::shared_ptr<IDNSWatcher>>& Registry() {
  static auto* list = new std::vector<std::shared_ptr<IDNSWatcher>>();
  return *list;
}
// The cachers in the registry by domain, under registry_mu.
std::map<std::string, std::shared_ptr<DNSCacher>>& Cachers() {
  static auto* by_domain = new std::map<std::string, std::shared_ptr<DNSCacher>>();
  return *by_domain;
}

// The caller must hold registry_mu.
void RemoveLocked(const IDNSWatcher* watcher) {
  std::erase_if(Registry(), [&](const auto& w) { return w.get() == watcher; });
}

}  // namespace

void AddWatcher(std::shared_ptr<IDNSWatcher> watcher) {
  std::lock_guard lock(registry_mu);
  Registry().push_back(std::move(watcher));
  // Counts registrations and is not lowered on removal, so a domain that leaves and returns counts
  // twice.
  Metrics().domain_total->WithLabelValues(std::vector<std::string>{})->Inc();
}

std::vector<std::shared_ptr<IDNSWatcher>> Watchers() {
  std::lock_guard lock(registry_mu);
  // Returns a copy, so a pass runs its slow lookups without registry_mu, and the shared pointers
  // keep a watcher alive even if it is unregistered meanwhile.
  return Registry();
}

void WatchDNSOnce(const DNSResolver& resolve) {
  auto log = base::SLogger("dnswatcher");
  for (const std::shared_ptr<IDNSWatcher>& w : Watchers()) {
    const std::string domain = w->GetDomain();
    const auto start = std::chrono::steady_clock::now();
    absl::StatusOr<std::vector<std::string>> ips = resolve(domain, absl::Now() + absl::Seconds(10));
    const double cost =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Metrics().cost->WithLabelValues({domain, ips.ok() ? "ok" : "fail"})->Observe(cost);
    if (!ips.ok()) {
      log->Warnf("lookup %s: %s, addresses kept", domain, ips.status().message());
      continue;
    }
    std::vector<std::string> now = *std::move(ips), old = w->GetIPs();
    // Sorting both copies makes the comparison ignore order: a stored .1, .2 equals an answer of
    // .2, .1. Duplicates still count as a difference.
    std::sort(now.begin(), now.end());
    std::sort(old.begin(), old.end());
    if (now == old) continue;
    // Stored before Update so that callbacks calling GetIPs see the new set. It also means that an
    // Update that fails is not run again on the next pass if the answer stays the same.
    w->SetIPs(now);
    if (old.empty()) continue;
    Metrics().ip_updated->WithLabelValues({domain})->Inc();
    log->Infof("%s changed from [%s] to [%s]", domain, absl::StrJoin(old, ","),
               absl::StrJoin(now, ","));
    if (absl::Status s = w->Update(); !s.ok()) {
      log->Errorf("update after %s changed: %s", domain, s.message());
    }
  }
}

void WatchDNS(absl::Duration interval, const base::Sem& stop, DNSResolver resolve) {
  if (!resolve) resolve = net::LookupHost;
  const std::string label = absl::FormatDuration(interval);
  // The first pass runs at once, and the interval is counted from the end of a pass, so slow
  // lookups stretch the period.
  do {
    WatchDNSOnce(resolve);
    Metrics().watch_run->WithLabelValues({label})->Inc();
  } while (!stop.WaitFor(absl::ToChronoNanoseconds(interval)));
}

std::shared_ptr<DNSCacher> DNSCacher::InitDNSCache(std::string domain, const void* owner,
                                                   DNSUpdateCallback callback) {
  std::shared_ptr<DNSCacher> cacher;
  // Carries the decision out of the locked block: AddWatcher takes registry_mu itself, and
  // std::mutex cannot be locked twice by one thread.
  bool made = false;
  {
    std::lock_guard lock(registry_mu);
    // operator[] inserts a null entry for a new domain; the reference lets the block below fill
    // that same slot.
    std::shared_ptr<DNSCacher>& known = Cachers()[domain];
    if (!known) {
      known = std::make_shared<DNSCacher>();
      known->domain_ = std::move(domain);
      made = true;
    }
    cacher = known;
    // Waits for a running Update of this domain to finish, since the callback list must not grow
    // while it is being iterated.
    std::lock_guard hold(cacher->callback_mu_);
    cacher->callbacks_.emplace_back(owner, std::move(callback));
  }
  // Its own callback keeps it from being unregistered before it is added.
  if (made) AddWatcher(cacher);
  return cacher;
}

std::vector<std::string> DNSCacher::GetIPs() const {
  // Uses mu_ rather than callback_mu_, so a callback can read the addresses while Update holds the
  // other lock.
  std::lock_guard lock(mu_);
  return ips_;
}

void DNSCacher::SetIPs(std::vector<std::string> ips) {
  std::lock_guard lock(mu_);
  ips_ = std::move(ips);
}

absl::Status DNSCacher::Update() {
  // Held while the callbacks run, so that Detach returns only once no
  // callback of its owner is running any more.
  std::lock_guard lock(callback_mu_);
  absl::Status first;
  for (const auto& [owner, callback] : callbacks_) {
    // Every callback runs even after one has failed, but a status is kept only while `first` is
    // still OK. Results of OK, error A, error B therefore return A. An empty callback counts as
    // OK.
    if (absl::Status s = callback ? callback() : absl::OkStatus(); first.ok()) first = s;
  }
  return first;
}

void DNSCacher::Detach(const void* owner) {
  std::lock_guard lock(registry_mu);
  std::lock_guard hold(callback_mu_);
  // Removes every callback attached under this owner, not just one.
  std::erase_if(callbacks_, [&](const auto& c) { return c.first == owner; });
  if (!callbacks_.empty()) return;
  // The caller must hold its own shared_ptr to this cacher: the two removals drop the registry's
  // references, and `hold` still has to unlock callback_mu_ afterwards.
  RemoveLocked(this);
  auto it = Cachers().find(domain_);
  // The identity check matters when Detach is repeated on a cacher already removed: the domain may
  // by then map to a newer cacher, which must stay.
  if (it != Cachers().end() && it->second.get() == this) Cachers().erase(it);
}

}  // namespace qv::gateway
