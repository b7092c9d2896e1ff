#pragma once
// The address check of outbound requests that callers outside the agent can
// aim (script requests, debug probes). A host is resolved once, the answer
// is checked, and only checked addresses are connected to, so a name that
// resolves differently a moment later (DNS rebinding) cannot slip past.
//
// The rules, in order: a host named in the host allow-list passes as it is;
// with a CIDR allow-list only the addresses inside a listed network may be
// used (a text that is no CIDR is logged and skipped); a non-empty list is
// exhaustive; with both lists empty and internal refusal on, a host with any
// internal address (IsInternalAddress) is refused. Refusals are
// PermissionDenied "destination refused: <host>".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "web/netip.h"
#include "net/options.h"

namespace qv::net {

struct DestinationRules {
  std::vector<std::string> allowed_hosts;  // compared character for character
  std::vector<std::string> allowed_cidrs;
  bool refuse_internal = true;
  // Address literals go through the resolver too, for callers whose
  // resolver is where their own check lives.
  bool literals_through_resolver = false;
};

// Loopback, private, link-local (unicast and multicast), unspecified, 0/8
// and the shared address space 100.64/10; IPv4-mapped and NAT64
// (64:ff9b::/96) addresses by their IPv4 form.
bool IsInternalAddress(const web::IPAddr& ip);

using Resolver = std::function<absl::StatusOr<std::vector<std::string>>(std::string_view host,
                                                                        absl::Time deadline)>;
// Connects to the first address that answers; returns the descriptor.
using Connector =
    std::function<absl::StatusOr<int>(const std::vector<std::string>& ips, std::string_view port,
                                      absl::Time deadline, const ClientTrace* trace)>;

class DestinationGuard {
 public:
  // Empty resolve and connect take LookupHost and DialFirst (30 s keep-alive);
  // `log` receives the CIDR parse lines (may be null).
  DestinationGuard(DestinationRules rules, std::shared_ptr<base::Logger> log,
                   Resolver resolve = nullptr, Connector connect = nullptr);

  // The addresses of `host` that may be connected to (an IP literal is its
  // own address), or the refusal or lookup error.
  absl::StatusOr<std::vector<std::string>> Allowed(std::string_view host,
                                                   absl::Time deadline) const;
  absl::StatusOr<int> Connect(const std::vector<std::string>& ips, std::string_view port,
                              absl::Time deadline, const ClientTrace* trace) const;

 private:
  DestinationRules rules_;
  std::shared_ptr<base::Logger> log_;
  Resolver resolve_;
  Connector connect_;
};

// A host already checked for this request, with the addresses it may use.
struct CheckedHost {
  std::string host;
  std::vector<std::string> addresses;
};

// A dial function that connects only to addresses the guard allows: the
// checked host's addresses as they are, any other host checked first.
DialFunc GuardedDialer(std::shared_ptr<const DestinationGuard> guard,
                       absl::Duration connect_timeout,
                       std::optional<CheckedHost> checked = std::nullopt);

}  // namespace qv::net
