#pragma once
// The watch task over the registry of watched domains (dnswatcher.h):
// resolves each watcher's domain, stores the addresses with SetIPs and calls
// Update after a change. It fills the quorvel_dns_* metrics of the task.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::base {
class Sem;
}

namespace qv::gateway {

using DNSResolver =
    std::function<absl::StatusOr<std::vector<std::string>>(std::string_view, absl::Time)>;

// One pass over every watcher: a domain whose address set (in any order)
// differs from the stored one gets the new set, and Update runs unless no
// set was stored before. A lookup that fails keeps the stored set; failures
// are logged. Each lookup has 10 s.
void WatchDNSOnce(const DNSResolver& resolve);
// Passes every `interval` until `stop` closes (net::LookupHost when
// `resolve` is empty).
void WatchDNS(absl::Duration interval, const base::Sem& stop, DNSResolver resolve = nullptr);

}  // namespace qv::gateway
