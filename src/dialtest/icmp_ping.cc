/*
 * Measures round trips by ICMP echo. doPing takes a slot if a limit is set, resolves the host,
 * opens a socket, sends one request and polls until a reply matches or time runs out. pingTarget
 * repeats an exchange passed in as a callback and reduces the round trips to statistics. Between
 * the two, a zero duration stands for a lost reply, while an error status ends the series. The
 * slot limit, echo identifier and sequence counter are shared by all threads of the process.
 */
#include "dialtest/icmp_ping.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "web/netip.h"
#include "dialtest/icmp_packet.h"
#include "dialtest/owned_fd.h"
#include "dialtest/probe_random.h"

namespace qv::dialtest {

namespace icmp_ping_detail {

std::mutex limit_mu;
std::shared_ptr<EchoSlots> limit;

// Hands out a shared reference, so an exchange gives its slot back to the limiter it took it from,
// even when SetICMPConcurrencyLimit has installed another one meanwhile.
std::shared_ptr<EchoSlots> CurrentLimit() {
  std::lock_guard lock(limit_mu);
  return limit;
}

// Gives a slot back once, at the end of the exchange or earlier.
class SlotHold {
 public:
  SlotHold() = default;
  // A copy would give the same slot back twice and raise the free count above the limit.
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() { Release(); }
  void Hold(std::shared_ptr<EchoSlots> s) { s_ = std::move(s); }
  // Clearing the pointer makes a second call do nothing, so the destructor is harmless after an
  // early release.
  void Release() {
    if (s_ != nullptr) s_->Release();
    s_ = nullptr;
  }

 private:
  std::shared_ptr<EchoSlots> s_;
};

// Reads errno, so call it right after the failing call, before another call can change it.
std::string Errno() { return std::strerror(errno); }

uint16_t EchoID() {
  static const uint16_t id =
      EchoIdentifierFor(static_cast<int>(getpid()), static_cast<uint16_t>(ProbeRandom(65536)));
  return id;
}

// The destination of an exchange as a socket address.
struct Dest {
  sockaddr_storage ss{};
  socklen_t len = 0;

  // Compares the address alone; ports and the IPv6 scope are not looked at.
  bool Same(const sockaddr_storage& from) const {
    if (from.ss_family != ss.ss_family) return false;
    if (ss.ss_family == AF_INET) {
      return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
             reinterpret_cast<const sockaddr_in&>(ss).sin_addr.s_addr;
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, 16) == 0;
  }
};

absl::StatusOr<Dest> DestOf(const EchoTarget& t) {
  Dest d;
  if (!t.v6) {
    auto* a = reinterpret_cast<sockaddr_in*>(&d.ss);
    a->sin_family = AF_INET;
    if (inet_pton(AF_INET, t.ip.c_str(), &a->sin_addr) != 1) {
      return absl::InvalidArgumentError("invalid address " + t.ip);
    }
    d.len = sizeof(*a);
    return d;
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&d.ss);
  a->sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, t.ip.c_str(), &a->sin6_addr) != 1) {
    return absl::InvalidArgumentError("invalid address " + t.ip);
  }
  if (!t.zone.empty()) {
    uint32_t index = if_nametoindex(t.zone.c_str());
    // if_nametoindex gives 0 for an unknown name. A zone written as a number, such as "2", is then
    // taken as the interface index itself.
    if (index == 0 && !absl::SimpleAtoi(t.zone, &index)) {
      return absl::InvalidArgumentError("unknown zone " + t.zone);
    }
    a->sin6_scope_id = index;
  }
  d.len = sizeof(*a);
  return d;
}

}  // namespace icmp_ping_detail

using icmp_ping_detail::Errno;

std::shared_ptr<base::Logger> ICMPLog() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("icmp");
  return log;
}

uint16_t EchoIdentifierFor(int pid, uint16_t random) {
  // Processes that are pid 1 in their own pid namespaces would otherwise all use identifier 1.
  return pid == 1 ? random : static_cast<uint16_t>(pid & 0xffff);
}

uint16_t getICMPSequence() {
  static std::mutex mu;
  static uint16_t seq = static_cast<uint16_t>(ProbeRandom(65536));
  // The lock gives concurrent exchanges different numbers, so one does not accept another's reply.
  // The counter wraps from 65535 to 0.
  std::lock_guard lock(mu);
  return ++seq;
}

bool EchoSlots::AcquireFor(absl::Duration d) {
  std::unique_lock lock(mu_);
  // The predicate is tested before any waiting, so a zero duration still takes a slot that is
  // free, and it is tested again after each wakeup.
  if (!cv_.wait_for(lock, absl::ToChronoNanoseconds(d), [&] { return free_ > 0; })) return false;
  --free_;
  ++used_;
  return true;
}

void EchoSlots::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
    --used_;
  }
  // Notifying after the lock is dropped lets the woken waiter take the mutex without blocking on
  // this thread.
  cv_.notify_one();
}

int EchoSlots::InUse() {
  std::lock_guard lock(mu_);
  return used_;
}

void SetICMPConcurrencyLimit(std::shared_ptr<EchoSlots> slots) {
  std::lock_guard lock(icmp_ping_detail::limit_mu);
  icmp_ping_detail::limit = std::move(slots);
}

absl::StatusOr<EchoTarget> chooseProtocol(absl::Duration timeout, std::string_view family,
                                          std::string_view host, const HostResolver& resolve) {
  const bool want6 = family == "ip6" || family.empty();
  absl::StatusOr<std::vector<std::string>> ips = resolve(host, absl::Now() + timeout);
  if (!ips.ok()) return ips.status();
  std::optional<EchoTarget> last;
  for (const std::string& ip : *ips) {
    absl::StatusOr<web::IPAddr> a = web::ParseAddr(ip);
    // An entry that does not parse is skipped and cannot become the fallback.
    if (!a.ok()) continue;
    EchoTarget t;
    t.v6 = !a->Is4();
    t.zone = a->Zone();
    // inet_pton takes no zone, so the text is cut at the percent sign; without one, find gives
    // npos and the whole string stays.
    t.ip = ip.substr(0, ip.find('%'));
    if (t.v6 == want6) return t;
    last = std::move(t);
  }
  if (!last.has_value()) return absl::NotFoundError("unable to find ip; no fallback");
  return *last;
}

// The caller owns the returned descriptor. The datagram flag matters to it as well, because the
// two socket kinds differ in what they deliver and in who sets the identifier.
absl::StatusOr<EchoSocket> OpenEchoSocket(bool v6) {
  const int domain = v6 ? AF_INET6 : AF_INET;
  const int proto = v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
  int fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, proto);
  if (fd >= 0) {
    sockaddr_storage any{};
    any.ss_family = static_cast<sa_family_t>(domain);
    const socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), len) == 0) return EchoSocket{fd, true};
    // Closed before the raw attempt, or a failed bind would leak this descriptor.
    close(fd);
  }
  fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC, proto);
  if (fd < 0) return absl::UnavailableError("error listening to socket: socket: " + Errno());
  return EchoSocket{fd, false};
}

// The timeout applies afresh to the slot wait, the lookup and the reply wait. With 2 s, a call can
// take about 6 s if the resolver keeps to its deadline.
absl::StatusOr<absl::Duration> doPing(absl::Duration timeout, std::string_view host,
                                      const HostResolver& resolve) {
  using namespace icmp_ping_detail;
  SlotHold slot;
  if (std::shared_ptr<EchoSlots> lim = CurrentLimit(); lim != nullptr) {
    if (!lim->AcquireFor(timeout)) {
      ICMPLog()->Errorf("exceed max icmp concurrent %d", lim->InUse());
      return absl::ZeroDuration();
    }
    slot.Hold(lim);
  }
  absl::StatusOr<EchoTarget> target = chooseProtocol(timeout, "ip4", host, resolve);
  if (!target.ok()) {
    return absl::Status(target.status().code(),
                        absl::StrCat("error resolving address: ", target.status().message()));
  }
  absl::StatusOr<Dest> dest = DestOf(*target);
  if (!dest.ok()) {
    return absl::Status(dest.status().code(),
                        absl::StrCat("error resolving address: ", dest.status().message()));
  }
  absl::StatusOr<EchoSocket> sock = OpenEchoSocket(target->v6);
  if (!sock.ok()) return sock.status();
  OwnedFd guard(sock->fd);
  const int on = 1;
  if (target->v6) {
    // Failure is only logged, since replies are matched by address and bytes and not by hop limit.
    if (setsockopt(sock->fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof(on)) != 0) {
      ICMPLog()->Debugf("Failed to set Control Message for retrieving Hop Limit: %s", Errno());
    }
  } else if (setsockopt(sock->fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)) != 0) {
    ICMPLog()->Debugf("Failed to set Control Message for retrieving TTL: %s", Errno());
  }

  const uint16_t seq = getICMPSequence();
  const bool v6 = target->v6;
  const std::string request =
      EchoMessage(v6 ? kICMPv6EchoRequest : kICMPv4EchoRequest, EchoID(), seq, kEchoData, !v6);
  // Taken before sendto, so the round trip includes the time spent in the send call.
  const absl::Time sent = absl::Now();
  if (sendto(sock->fd, request.data(), request.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&dest->ss), dest->len) < 0) {
    return absl::UnavailableError("error writing to socket: sendto: " + Errno());
  }
  // On a datagram socket the kernel puts its own identifier in the request. The expected
  // identifier is therefore 0, and the received one is blanked before comparing.
  std::string expected = EchoMessage(v6 ? kICMPv6EchoReply : kICMPv4EchoReply,
                                     sock->datagram ? 0 : EchoID(), seq, kEchoData, !v6);
  // The checksum covers that kernel-chosen identifier, so it cannot be predicted either.
  if (sock->datagram) expected[2] = expected[3] = 0;

  const absl::Time deadline = absl::Now() + timeout;
  std::vector<char> buf(65536);
  for (;;) {
    const absl::Time wait_start = absl::Now();
    // Rounded up so that 0.4 ms left waits 1 ms instead of giving up early. Past the deadline the
    // wait is 0, and poll still reports a packet already queued. The INT_MAX cap below keeps a
    // huge timeout from turning negative, which poll takes as no time limit.
    const int64_t ms = absl::ToInt64Milliseconds(
        absl::Ceil(std::max(deadline - wait_start, absl::ZeroDuration()), absl::Milliseconds(1)));
    pollfd p{sock->fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, INT_MAX)));
    if (ready == 0) return absl::ZeroDuration();
    if (ready < 0) {
      if (errno == EINTR) continue;
      return absl::UnavailableError("error reading from socket: poll: " + Errno());
    }
    sockaddr_storage from{};
    socklen_t len = sizeof(from);
    const ssize_t n = recvfrom(sock->fd, buf.data(), buf.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      // Readiness is no promise: the packet may be gone by the time of the read, and MSG_DONTWAIT
      // then returns here instead of blocking past the deadline.
      if (errno == EAGAIN || errno == EINTR) continue;
      return absl::UnavailableError("error reading from socket: recvfrom: " + Errno());
    }
    if (!dest->Same(from)) {
      // wait_start is new on each turn, so this measures one wait and not the whole exchange. The
      // slot goes to others while this exchange keeps listening.
      if (absl::Now() - wait_start > absl::Seconds(10)) slot.Release();
      continue;
    }
    std::string_view msg(buf.data(), static_cast<size_t>(n));
    // Only raw IPv4 sockets deliver the IP header; raw ICMPv6 and datagram ICMP sockets start at
    // the ICMP message.
    if (!v6 && !sock->datagram) {
      std::optional<std::string_view> inner = StripIPv4Header(msg);
      if (!inner.has_value()) continue;
      msg = *inner;
    }
    std::string got(msg);
    // The size checks keep short messages from being indexed past their end; they cannot match the
    // 20 expected bytes anyway. A raw socket on loopback also sees the request itself, which fails
    // on its type byte.
    if (sock->datagram && got.size() >= 6) got[4] = got[5] = 0;
    if ((sock->datagram || v6) && got.size() >= 4) got[2] = got[3] = 0;
    if (got == expected) return absl::Now() - sent;
  }
}

absl::StatusOr<PingStat> pingTarget(std::string_view host, int count, absl::Duration interval,
                                    absl::Duration timeout, const EchoExchange& exchange,
                                    const Pause& pause) {
  if (timeout < absl::Seconds(1)) timeout = absl::Seconds(3);
  if (count <= 0) count = 3;
  if (interval < absl::Seconds(1)) interval = absl::Seconds(1);
  PingStat st;
  std::vector<int64_t> kept;  // nanoseconds
  for (int i = 0; i < count; ++i) {
    absl::StatusOr<absl::Duration> rtt = exchange(timeout, host);
    if (!rtt.ok()) {
      return absl::Status(rtt.status().code(),
                          absl::StrCat("ping failed: ", rtt.status().message()));
    }
    ++st.PacketsSent;
    // A lost reply counts as sent but stays out of the round-trip figures.
    if (*rtt > absl::ZeroDuration()) {
      ++st.PacketsRecv;
      kept.push_back(absl::ToInt64Nanoseconds(*rtt));
    }
    if (!pause(interval)) break;
  }
  if (!kept.empty()) {
    int64_t lo = kept[0], hi = kept[0], mean = kept[0];
    double squares = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
      const int64_t d = kept[i];
      lo = std::min(lo, d);
      hi = std::max(hi, d);
      const int64_t old = mean;
      // Running mean and squared deviations in one pass, with integer division in the mean. For 10
      // ms and 20 ms the mean goes from 10 to 15 and squares becomes (20 - 15) * (20 - 10) = 50;
      // 50 / 2 = 25, so the deviation is 5 ms.
      mean = old + (d - old) / static_cast<int64_t>(i + 1);
      squares += static_cast<double>(d - mean) * static_cast<double>(d - old);
    }
    st.MinRtt = absl::Nanoseconds(lo);
    st.MaxRtt = absl::Nanoseconds(hi);
    st.AvgRtt = absl::Nanoseconds(mean);
    if (kept.size() >= 2) {
      st.StdDevRtt = absl::Nanoseconds(
          static_cast<int64_t>(std::sqrt(squares / static_cast<double>(kept.size()))));
    }
  }
  // PacketsSent is at least 1 here: count was raised above 0, and a failed exchange has already
  // returned. Two lost of three give about 66.67.
  st.PacketLoss =
      static_cast<double>(st.PacketsSent - st.PacketsRecv) / st.PacketsSent * 100;
  return st;
}

}  // namespace qv::dialtest
