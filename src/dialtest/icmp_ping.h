#pragma once
// Pinging for the ICMP task: one echo exchange (doPing) and a series of them
// with its loss and round-trip statistics (pingTarget).
//
// An exchange opens its own socket: an unprivileged datagram ICMP socket
// where the kernel allows one (net.ipv4.ping_group_range), else a raw one;
// IPv4 or IPv6 after the target's address (IPv4 preferred). It sends one echo
// request carrying "ICMP testing" and waits up to `timeout` for the reply from
// the target with exactly the expected bytes; a lost reply is a round trip of
// 0 and no error. The echo identifier (the low 16 bits of the process id, a
// random one for pid 1) and the sequence counter are the process's.
// Exchanges may run on several threads at once.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "dialtest/traceroute.h"

namespace qv::dialtest {

inline constexpr std::string_view kEchoData = "ICMP testing";

// The "icmp" logger the exchanges write to.
std::shared_ptr<base::Logger> ICMPLog();

// The echo identifier for a process id: its low 16 bits, `random` for pid 1.
uint16_t EchoIdentifierFor(int pid, uint16_t random);
// The next sequence number (wrapping at 16 bits).
uint16_t getICMPSequence();

// A counting semaphore for echo exchanges that tells how many slots are taken.
class EchoSlots {
 public:
  explicit EchoSlots(int slots) : free_(slots) {}
  bool AcquireFor(absl::Duration d);
  void Release();
  int InUse();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
  int used_ = 0;
};

// The slots every exchange of the process takes while it runs; nullptr (the
// default) removes the limit. An exchange that finds no free slot within its
// timeout logs "exceed max icmp concurrent %d" with the slots in use and
// counts as a lost reply.
void SetICMPConcurrencyLimit(std::shared_ptr<EchoSlots> slots);

struct EchoTarget {
  std::string ip;  // without zone
  std::string zone;
  bool v6 = false;
};

// The first address of the preferred family ("ip6" for "ip6" or "", else
// "ip4") among all addresses of `host`, else the last one; the lookup must end
// within `timeout`. "unable to find ip; no fallback" when there is none.
absl::StatusOr<EchoTarget> chooseProtocol(absl::Duration timeout, std::string_view family,
                                          std::string_view host, const HostResolver& resolve);

struct EchoSocket {
  int fd = -1;
  bool datagram = false;
};
// A datagram ICMP (ICMPv6) socket bound to the unspecified address, else a
// raw one; "error listening to socket: ..." with the raw socket's error.
absl::StatusOr<EchoSocket> OpenEchoSocket(bool v6);

absl::StatusOr<absl::Duration> doPing(absl::Duration timeout, std::string_view host,
                                      const HostResolver& resolve);

struct PingStat {
  double PacketLoss = 0;  // percent
  int PacketsSent = 0;
  int PacketsRecv = 0;
  absl::Duration MinRtt, AvgRtt, MaxRtt, StdDevRtt;
};

using EchoExchange =
    std::function<absl::StatusOr<absl::Duration>(absl::Duration timeout, std::string_view host)>;
// True when the whole pause passed; false ends the series.
using Pause = std::function<bool(absl::Duration)>;

// `count` exchanges (3 for 0 or less), each followed by a pause of
// `interval` (at least 1 s), waiting `timeout` (3 s when below 1 s) for each
// reply. An exchange error ends the series with "ping failed: ...". A pause
// that ends early ends the series with the exchanges made so far.
absl::StatusOr<PingStat> pingTarget(std::string_view host, int count, absl::Duration interval,
                                    absl::Duration timeout, const EchoExchange& exchange,
                                    const Pause& pause);

}  // namespace qv::dialtest
