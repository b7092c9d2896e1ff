#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>

#include "net/dial.h"

namespace qv::net {
namespace {

constexpr absl::Duration kCachedConnectTimeout = absl::Seconds(30);
constexpr absl::Duration kCachedKeepAlive = absl::Seconds(30);

// Host name -> addresses, refreshed in the background. A refresh that fails
// keeps the addresses known before.
class DNSCache {
 public:
  DNSCache(absl::Duration refresh, absl::Duration lookup_timeout)
      : refresh_(refresh),
        lookup_timeout_(lookup_timeout),
        thread_([this](std::stop_token stop) { Refresh(stop); }) {}

  absl::StatusOr<std::vector<std::string>> Lookup(const std::string& host, const ClientTrace* t) {
    {
      std::lock_guard lock(mu_);
      if (auto it = hosts_.find(host); it != hosts_.end()) return it->second;
    }
    if (t && t->DNSStart) t->DNSStart();
    auto ips = LookupHost(host, absl::Now() + lookup_timeout_);
    if (t && t->DNSDone) t->DNSDone();
    if (!ips.ok()) return ips.status();
    std::lock_guard lock(mu_);
    hosts_[host] = *ips;
    return ips;
  }

 private:
  void Refresh(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait_for(lock, stop, absl::ToChronoNanoseconds(refresh_), [] { return false; });
      if (stop.stop_requested()) return;
      std::vector<std::string> names;
      for (const auto& [name, ips] : hosts_) names.push_back(name);
      lock.unlock();
      for (const std::string& name : names) {
        if (stop.stop_requested()) return;
        auto ips = LookupHost(name, absl::Now() + lookup_timeout_);
        std::lock_guard relock(mu_);
        if (ips.ok()) hosts_[name] = *ips;
      }
      lock.lock();
    }
  }

  absl::Duration refresh_;
  absl::Duration lookup_timeout_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, std::vector<std::string>> hosts_;
  std::jthread thread_;  // last member: stopped and joined first
};

}  // namespace

absl::StatusOr<DialFunc> GetDNSCacheDialContext(absl::Duration refresh,
                                                absl::Duration lookup_timeout) {
  if (refresh <= absl::ZeroDuration() || lookup_timeout <= absl::ZeroDuration()) {
    return absl::InvalidArgumentError("dns cache: refresh and lookup timeout must be positive");
  }
  auto cache = std::make_shared<DNSCache>(refresh, lookup_timeout);
  return DialFunc([cache](const DialInfo& info, std::string_view address) -> absl::StatusOr<int> {
    auto hp = SplitHostPort(address);
    if (!hp.ok()) return hp.status();
    auto ips = cache->Lookup(hp->first, info.trace);
    if (!ips.ok()) return ips.status();
    std::vector<std::string> order = *ips;
    thread_local std::mt19937 rng{std::random_device{}()};
    std::shuffle(order.begin(), order.end(), rng);
    absl::Time deadline = std::min(info.deadline, absl::Now() + kCachedConnectTimeout);
    return DialFirst(order, hp->second, deadline, kCachedKeepAlive, info.trace);
  });
}

}  // namespace qv::net
