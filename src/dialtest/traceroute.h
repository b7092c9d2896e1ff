#pragma once
// A route trace to an IPv4 address: ICMP echo requests with a growing
// time-to-live, `Retry` probes per hop, each in an IPv4 datagram of our own
// on a raw socket opened for that probe; a raw listener socket reads every
// ICMP message of the host, and an answer belongs to the probe in flight when
// its key (echo identifier, or the identification of the quoted header) is
// the probe's number and it came within `Timeout`. The trace stops after the
// hop at which the target answered, or after `Hops` hops.
//
// One probe is in flight at a time and the trace runs on the caller's thread,
// so a failing socket ends the trace at once. Raw sockets need CAP_NET_RAW.
// Errors: the resolver's unchanged, "invalid host: %s", "listen icmp error:
// ..." (the listener's socket), "start trace error: ..." ("support ip version
// 4 only", a probe socket, its IP_HDRINCL or its write).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "dialtest/trace_route.h"
#include "dialtest/traceroute_option.h"

namespace qv::dialtest {

// Addresses of a host (an IP text is its own), in the resolver's order.
using HostResolver = std::function<absl::StatusOr<std::vector<std::string>>(
    std::string_view host, absl::Time deadline)>;
// The system resolver (net::LookupHost).
absl::StatusOr<std::vector<std::string>> SystemResolve(std::string_view host, absl::Time deadline);

struct TraceSettings {
  int Hops = 30;
  int Retry = 2;
  absl::Duration Timeout = absl::Milliseconds(30);
};

// What a task's settings ask for: a Timeout that does not parse (empty
// included) is 30 ms; no settings at all are 30 hops, 2 probes, 30 ms.
TraceSettings TraceSettingsFor(const std::optional<TracerouteOption>& config);
// The bounds a trace runs with: Hops 1..60 (30 for 0 or less), Retry 1..3
// (3 outside), Timeout above 0 and at most 10 s (1 s for 0 or less).
TraceSettings ClampTrace(TraceSettings s);

// What a trace runs on; empty members take the system's.
struct TraceEnv {
  HostResolver resolve;
  std::function<absl::StatusOr<int>()> open_listener;  // raw ICMPv4 socket
  std::function<absl::StatusOr<int>()> open_probe;     // raw socket sending our header
  std::function<absl::Time()> now;
};

absl::StatusOr<std::vector<Route>> TracerouteIP(std::string_view target,
                                                const std::optional<TracerouteOption>& config,
                                                const TraceEnv& env = {});

// Runs one trace to `host` with settings already clamped or not.
absl::StatusOr<std::vector<Route>> RunTrace(std::string_view host, TraceSettings settings,
                                            const TraceEnv& env = {});

// The trace hook of the TCP and ICMP tasks over TracerouteIP.
absl::StatusOr<TraceResult> TraceRoute(std::string_view ip,
                                       const std::optional<TracerouteOption>& config);

}  // namespace qv::dialtest
