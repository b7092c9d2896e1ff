/*
 * Finds the IPv4 path to a host by sending echo requests hop by hop and noting who answers.
 * RunTrace fills the environment's gaps, resolves the host, clamps the settings and opens one
 * listener, then hands over to Tracer, which sends a probe, waits for its answer and builds a
 * Route from each hop's items. The listener must be open before the first probe, since answers are
 * read there and not on the probe's own socket.
 */
#include "dialtest/traceroute.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gotext/go_duration.h"
#include "web/netip.h"
#include "dialtest/icmp_packet.h"
#include "dialtest/owned_fd.h"
#include "dialtest/probe_random.h"
#include "net/dial.h"

namespace qv::dialtest {

namespace trace_detail {

absl::Status SocketError(std::string_view op) {
  return absl::UnavailableError(std::string(op) + ": " + std::strerror(errno));
}

absl::StatusOr<int> OpenRawICMP() {
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return SocketError("socket");
  return fd;
}

absl::StatusOr<int> OpenProbeSocket() {
  absl::StatusOr<int> fd = OpenRawICMP();
  if (!fd.ok()) return fd;
  const int on = 1;
  if (setsockopt(*fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof(on)) != 0) {
    // Built before close, which may overwrite the errno that SocketError reads.
    absl::Status s = SocketError("setsockopt IP_HDRINCL");
    close(*fd);
    return s;
  }
  return fd;
}

struct Answer {
  std::string from;
  absl::Duration elapsed;
};

// One trace on a listener socket that is already open.
class Tracer {
 public:
  // Keeps a reference to env and borrows the listener, so both must outlive the tracer; RunTrace
  // holds them.
  Tracer(const TraceSettings& s, const TraceEnv& env, int listener)
      : s_(s), env_(env), listener_(listener), id_(ProbeRandom(60000)) {}

  // Sends all Retry probes of a hop even after the target answered. A missing answer only adds a
  // kNoAnswer item, while a failed Send drops the routes gathered so far.
  absl::StatusOr<std::vector<Route>> Trace(uint32_t dst, const std::string& target) {
    std::vector<Route> routes;
    for (int ttl = 1; ttl <= s_.Hops; ++ttl) {
      bool reached = false;
      std::vector<RouteItem> items;
      for (int i = 0; i < s_.Retry; ++i) {
        // The cast keeps the low 16 bits, the width of the IPv4 identification and the echo
        // identifier: 65536 becomes 0.
        const uint16_t probe = static_cast<uint16_t>(++id_);
        absl::StatusOr<absl::Time> start = Send(dst, static_cast<uint8_t>(ttl), probe);
        if (!start.ok()) return start.status();
        std::optional<Answer> a = Await(probe, *start);
        if (!a.has_value()) {
          items.push_back({kNoAnswer, 0});
          continue;
        }
        if (a->from == target) reached = true;
        items.push_back({a->from, static_cast<double>(absl::ToInt64Microseconds(a->elapsed))});
      }
      routes.push_back(BuildRoute(std::move(items)));
      if (reached) break;
    }
    return routes;
  }

 private:
  // The probe's number goes into both the echo message and the IPv4 header, so Await can match a
  // reply as well as an error that quotes the header. `dst` is in network byte order.
  absl::StatusOr<absl::Time> Send(uint32_t dst, uint8_t ttl, uint16_t probe) {
    const std::string message = EchoMessage(kICMPv4EchoRequest, probe, probe, "", true);
    const std::string datagram =
        ProbeIPv4Header(probe, ttl, dst, static_cast<uint16_t>(message.size())) + message;
    absl::StatusOr<int> fd = env_.open_probe();
    if (!fd.ok()) return fd.status();
    OwnedFd guard(*fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = dst;
    const absl::Time start = env_.now();
    if (sendto(*fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0) {
      return SocketError("sendto");
    }
    return start;
  }

  // Reads the listener until the probe's answer comes, or until a read ends
  // later than Timeout after the probe's start.
  std::optional<Answer> Await(uint16_t probe, absl::Time start) {
    char buf[1500];
    for (;;) {
      const absl::Duration left = start + s_.Timeout - env_.now();
      // Rounds the wait up and adds 1 ms so that poll ends past the deadline: 17.7 ms left gives
      // 18 + 1 = 19. The floor of 0 matters because poll takes a negative timeout as no limit.
      const int64_t ms = std::max<int64_t>(0, absl::ToInt64Milliseconds(absl::Ceil(
                                                  left, absl::Milliseconds(1)))) + 1;
      pollfd p{listener_, POLLIN, 0};
      ssize_t n = -1;
      sockaddr_in from{};
      // A timeout or error leaves n at -1; MSG_DONTWAIT keeps the read from blocking if nothing is
      // there.
      if (poll(&p, 1, static_cast<int>(ms)) > 0) {
        socklen_t len = sizeof(from);
        n = recvfrom(listener_, buf, sizeof(buf), MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), &len);
      }
      const absl::Duration elapsed = env_.now() - start;
      // Checked on each pass before the packet is looked at, so a late answer counts as none and
      // unrelated ICMP traffic cannot prolong the wait.
      if (elapsed > s_.Timeout) return std::nullopt;
      if (n <= 0) continue;
      std::optional<std::string_view> icmp = StripIPv4Header(std::string_view(buf, n));
      if (!icmp.has_value()) continue;
      if (TraceAnswerKey(*icmp) != std::optional<uint32_t>(probe)) continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
      return Answer{text, elapsed};
    }
  }

  const TraceSettings s_;
  const TraceEnv& env_;
  const int listener_;
  uint32_t id_;  // probe numbering
};

}  // namespace trace_detail

absl::StatusOr<std::vector<std::string>> SystemResolve(std::string_view host, absl::Time deadline) {
  return net::LookupHost(host, deadline);
}

// Zero and negative numbers are left to ClampTrace: a config with Retry 0 ends up with 3 probes,
// no config with 2. A Timeout of "0s" parses, so it becomes 1 s, not 30 ms.
TraceSettings TraceSettingsFor(const std::optional<TracerouteOption>& config) {
  TraceSettings s;
  if (!config.has_value()) return s;
  s.Hops = config->Hops;
  s.Retry = config->Retry;
  absl::StatusOr<absl::Duration> d = gotext::ParseDuration(config->Timeout);
  s.Timeout = d.ok() ? *d : absl::Milliseconds(30);
  return s;
}

// Bounds the waiting of a trace without answers: at most 60 hops * 3 probes * 10 s, about 30
// minutes; the defaults give about 1.8 s.
TraceSettings ClampTrace(TraceSettings s) {
  if (s.Hops <= 0) s.Hops = 30;
  if (s.Hops > 60) s.Hops = 60;
  if (s.Retry <= 0 || s.Retry > 3) s.Retry = 3;
  if (s.Timeout <= absl::ZeroDuration()) s.Timeout = absl::Seconds(1);
  if (s.Timeout > absl::Seconds(10)) s.Timeout = absl::Seconds(10);
  return s;
}

absl::StatusOr<std::vector<Route>> RunTrace(std::string_view host, TraceSettings settings,
                                            const TraceEnv& given) {
  TraceEnv env = given;
  if (!env.resolve) env.resolve = SystemResolve;
  if (!env.open_listener) env.open_listener = trace_detail::OpenRawICMP;
  if (!env.open_probe) env.open_probe = trace_detail::OpenProbeSocket;
  if (!env.now) env.now = [] { return absl::Now(); };

  absl::StatusOr<std::vector<std::string>> ips = env.resolve(host, absl::InfiniteFuture());
  if (!ips.ok()) return ips.status();
  settings = ClampTrace(settings);
  if (ips->empty()) return absl::NotFoundError(absl::StrFormat("invalid host: %s", host));

  // Only the first address counts: an IPv6 one fails the trace even when an IPv4 one follows.
  absl::StatusOr<web::IPAddr> addr = web::ParseAddr(ips->front());
  if (!addr.ok() || !(addr->Is4() || addr->Is4In6())) {
    return absl::InvalidArgumentError("start trace error: support ip version 4 only");
  }
  const web::IPAddr v4 = addr->Unmap();
  uint32_t dst;
  // The IPv4 address is the last 4 of 16 bytes; copying them unchanged keeps the network byte
  // order that sin_addr expects.
  std::memcpy(&dst, v4.Bytes().data() + 12, 4);

  absl::StatusOr<int> listener = env.open_listener();
  if (!listener.ok()) {
    return absl::Status(listener.status().code(),
                        absl::StrCat("listen icmp error: ", listener.status().message()));
  }
  OwnedFd guard(*listener);
  trace_detail::Tracer tracer(settings, env, *listener);
  absl::StatusOr<std::vector<Route>> routes = tracer.Trace(dst, v4.String());
  if (!routes.ok()) {
    return absl::Status(routes.status().code(),
                        absl::StrCat("start trace error: ", routes.status().message()));
  }
  return routes;
}

absl::StatusOr<std::vector<Route>> TracerouteIP(std::string_view target,
                                                const std::optional<TracerouteOption>& config,
                                                const TraceEnv& env) {
  return RunTrace(target, TraceSettingsFor(config), env);
}

// The hop count includes unanswered hops, so a target that never answers reports the full Hops, 30
// without a config.
absl::StatusOr<TraceResult> TraceRoute(std::string_view ip,
                                       const std::optional<TracerouteOption>& config) {
  absl::StatusOr<std::vector<Route>> routes = TracerouteIP(ip, config);
  if (!routes.ok()) return routes.status();
  return TraceResult{static_cast<int>(routes->size()), EncodeRoutes(*routes)};
}

}  // namespace qv::dialtest
