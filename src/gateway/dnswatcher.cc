#include "gateway/dnswatcher.h"

namespace qv::gateway {
namespace {

std::mutex registry_mu;
std::vector<std::shared_ptr<IDNSWatcher>>& Registry() {
  static auto* list = new std::vector<std::shared_ptr<IDNSWatcher>>();
  return *list;
}

}  // namespace

void AddWatcher(std::shared_ptr<IDNSWatcher> watcher) {
  std::lock_guard lock(registry_mu);
  Registry().push_back(std::move(watcher));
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
