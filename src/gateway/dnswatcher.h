#pragma once
// The process-wide registry of watched domains. A watch task (outside this
// module) resolves each watcher's domain, stores the addresses with SetIPs
// and calls Update after a change. Entries are only ever added.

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

// One watched domain whose change runs a callback.
class DNSCacher : public IDNSWatcher {
 public:
  // Sets both fields and registers the cacher.
  static std::shared_ptr<DNSCacher> InitDNSCache(std::string domain, DNSUpdateCallback callback);

  std::string GetDomain() const override { return domain_; }
  std::vector<std::string> GetIPs() const override;
  void SetIPs(std::vector<std::string> ips) override;
  // The callback's error; none without a callback.
  absl::Status Update() override;
  // Drops the callback (its owner is going away); later updates do nothing.
  void Detach();

 private:
  std::string domain_;
  mutable std::mutex mu_;
  std::vector<std::string> ips_;
  std::mutex callback_mu_;
  DNSUpdateCallback callback_;
};

}  // namespace qv::gateway
