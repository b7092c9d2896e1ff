/*
 * Decides which addresses a host may be dialed at. GuardedDialer splits the address, Allowed
 * resolves the host and applies the rules, and Connect dials the addresses that came back. The
 * connector is handed those addresses and not the name, so a later lookup with another answer
 * cannot change the destination.
 */
#include "net/destination_guard.h"

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "net/dial.h"

namespace qv::net {
namespace {

constexpr absl::Duration kKeepAlive = absl::Seconds(30);

absl::Status Refused(std::string_view host) {
  return absl::PermissionDeniedError(absl::StrCat("destination refused: ", base::ToAbsl(host)));
}

}  // namespace

// Judges the IPv4 address inside an IPv6 form: a mapped one is unwrapped first, and one under the
// 96-bit prefix below is rebuilt from its last four bytes.
bool IsInternalAddress(const web::IPAddr& addr) {
  web::IPAddr ip = addr.Unmap();
  const auto& b = ip.Bytes();
  static constexpr uint8_t kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (ip.Is6() && std::equal(b.begin(), b.begin() + 12, kNat64)) {
    ip = web::IPAddr::V4(b[12], b[13], b[14], b[15]);
  }
  if (ip.IsLoopback() || ip.IsPrivate() || ip.IsLinkLocalUnicast() || ip.IsLinkLocalMulticast() ||
      ip.IsUnspecified()) {
    return true;
  }
  const auto& v = ip.Bytes();
  // The mask keeps the top two bits, so 100.64 to 100.127 match: 100 & 0xc0 is 64, while 128 &
  // 0xc0 is 128.
  return ip.Is4() && (v[12] == 0 || (v[12] == 100 && (v[13] & 0xc0) == 64));
}

DestinationGuard::DestinationGuard(DestinationRules rules, std::shared_ptr<base::Logger> log,
                                   Resolver resolve, Connector connect)
    : rules_(std::move(rules)),
      log_(std::move(log)),
      resolve_(resolve ? std::move(resolve) : Resolver(LookupHost)),
      connect_(connect ? std::move(connect)
                       : Connector([](const std::vector<std::string>& ips, std::string_view port,
                                      absl::Time deadline, const ClientTrace* trace) {
                           return DialFirst(ips, port, deadline, kKeepAlive, trace);
                         })) {}

absl::StatusOr<std::vector<std::string>> DestinationGuard::Allowed(std::string_view host,
                                                                   absl::Time deadline) const {
  absl::StatusOr<web::IPAddr> literal = web::ParseAddr(host);
  absl::StatusOr<std::vector<std::string>> ips = literal.ok() && !rules_.literals_through_resolver
                                                     ? std::vector<std::string>{std::string(host)}
                                                     : resolve_(host, deadline);
  // Comes before the error and address checks: a listed host gets the lookup's result as it is,
  // failure included. The match is exact, case included.
  for (const std::string& h : rules_.allowed_hosts) {
    if (h == host) return ips;
  }
  if (!ips.ok()) return ips.status();
  std::vector<web::IPAddr> addrs;
  for (const std::string& text : *ips) {
    absl::StatusOr<web::IPAddr> a = web::ParseAddr(text);
    // One address that does not parse refuses the whole host.
    if (!a.ok()) return Refused(host);
    addrs.push_back(*std::move(a));
  }
  // Once either list is set, only the lists decide and the internal check below is not reached.
  // With hosts listed but no ranges, every other host is refused.
  if (!rules_.allowed_hosts.empty() || !rules_.allowed_cidrs.empty()) {
    std::vector<std::string> inside;
    for (const std::string& cidr : rules_.allowed_cidrs) {
      absl::StatusOr<web::IPPrefix> p = web::ParsePrefix(cidr);
      if (!p.ok()) {
        if (log_ != nullptr) {
          log_->Debugf("parse cidr %s failed: %s", cidr, std::string(p.status().message()));
        }
        // A range that does not parse allows nothing; if all fail, the host is refused.
        continue;
      }
      for (size_t i = 0; i < addrs.size(); ++i) {
        // An address inside two overlapping ranges is kept once.
        if (p->Contains(addrs[i]) &&
            std::find(inside.begin(), inside.end(), (*ips)[i]) == inside.end()) {
          inside.push_back((*ips)[i]);
        }
      }
    }
    if (inside.empty()) return Refused(host);
    return inside;
  }
  if (rules_.refuse_internal) {
    for (const web::IPAddr& a : addrs) {
      // One internal address refuses the host, whereas the ranges above just filter.
      if (IsInternalAddress(a)) return Refused(host);
    }
  }
  return ips;
}

absl::StatusOr<int> DestinationGuard::Connect(const std::vector<std::string>& ips,
                                              std::string_view port, absl::Time deadline,
                                              const ClientTrace* trace) const {
  return connect_(ips, port, deadline, trace);
}

DialFunc GuardedDialer(std::shared_ptr<const DestinationGuard> guard,
                       absl::Duration connect_timeout, std::optional<CheckedHost> checked) {
  return [guard = std::move(guard), connect_timeout, checked = std::move(checked)](
             const DialInfo& info, std::string_view address) -> absl::StatusOr<int> {
    absl::StatusOr<std::pair<std::string, std::string>> hp = SplitHostPort(address);
    if (!hp.ok()) return hp.status();
    // Covers lookup and connect together: of 5 s, a lookup of 2 s leaves 3 s.
    absl::Time deadline = std::min(info.deadline, absl::Now() + connect_timeout);
    // Uses the addresses already checked instead of a new lookup, which might answer differently.
    // Another host, as after a redirect, goes through Allowed.
    if (checked && checked->host == hp->first) {
      return guard->Connect(checked->addresses, hp->second, deadline, info.trace);
    }
    absl::StatusOr<std::vector<std::string>> ips = guard->Allowed(hp->first, deadline);
    if (!ips.ok()) return ips.status();
    return guard->Connect(*ips, hp->second, deadline, info.trace);
  };
}

}  // namespace qv::net
