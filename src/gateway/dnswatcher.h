#pragma once
// The process-wide registry of watched domains. A watch task (outside this
// module) resolves each watcher's domain, stores the addresses with SetIPs
// and calls Update after a change. A domain is watched once however many
// gateway clients use it (a reload builds a new client beside the old one):
// each client attaches its callback to the domain's one cacher, and the
// domain leaves the registry when its last client detaches.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/status.h"

namespace qv::gateway {

class IDNSWatcher {
 public:
  virtual ~IDNSWatcher() = default;
  virtual std::string GetDomain() const = 0;
  virtual std::vector<std::string> GetIPs() const = 0;
  virtual void SetIPs(std::vector<std::string> ips) = 0;
  virtual absl::Status Update() = 0;
};

void AddWatcher(std::shared_ptr<IDNSWatcher> watcher);
std::vector<std::shared_ptr<IDNSWatcher>> Watchers();

using DNSUpdateCallback = std::function<absl::Status()>;

// One watched domain whose change runs the callbacks of its owners.
class DNSCacher : public IDNSWatcher {
 public:
  // The cacher of `domain` (made and registered when no owner watches it
  // yet) with `callback` attached for `owner`.
  static std::shared_ptr<DNSCacher> InitDNSCache(std::string domain, const void* owner,
                                                 DNSUpdateCallback callback);

  std::string GetDomain() const override { return domain_; }
  std::vector<std::string> GetIPs() const override;
  void SetIPs(std::vector<std::string> ips) override;
  // Runs every owner's callback; the first error.
  absl::Status Update() override;
  // Drops `owner`'s callback (the owner is going away) once none of its
  // callbacks runs; the last owner's leaving unregisters the domain.
  void Detach(const void* owner);

 private:
  std::string domain_;
  mutable std::mutex mu_;
  std::vector<std::string> ips_;
  std::mutex callback_mu_;
  std::vector<std::pair<const void*, DNSUpdateCallback>> callbacks_;
};

}  // namespace qv::gateway
