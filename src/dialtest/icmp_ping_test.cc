/*
 * Tests the ping code at three levels: series statistics from scripted exchanges, address choice
 * from canned resolver answers, and real exchanges over loopback and a veth pair. The scripted
 * tests open no socket and do not sleep, because both the exchange and the pause are injected.
 * Tests that need real replies are skipped when NetnsSkipReason gives a reason. The slot limit and
 * the logger belong to the process, so a test that changes the limit must put it back.
 */
#include "dialtest/icmp_ping.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/test_log_capture.h"
#include "dialtest/testing/netns.h"
#include "gtest/gtest.h"

namespace qv::dialtest {
namespace icmp_ping_test {

using absl::Milliseconds;
using absl::Seconds;

// An exchange that answers from a script and records what it was asked.
struct ScriptedEcho {
  // Needs one entry for each exchange the series will make: front() on an empty deque is
  // undefined.
  std::deque<absl::StatusOr<absl::Duration>> answers;
  std::vector<absl::Duration> timeouts;
  std::vector<absl::Duration> pauses;

  EchoExchange exchange() {
    // The lambda keeps a pointer to this object, which must outlive the series that calls it.
    return [this](absl::Duration timeout, std::string_view) {
      timeouts.push_back(timeout);
      absl::StatusOr<absl::Duration> a = answers.front();
      answers.pop_front();
      return a;
    };
  }
  Pause pause() {
    return [this](absl::Duration d) {
      pauses.push_back(d);
      // Reports a full pause, so the series runs to its count or to an error.
      return true;
    };
  }
};

TEST(PingTargetTest, StatisticsOfASeries) {
  struct Case {
    const char* name;
    std::vector<absl::Duration> rtts;
    double loss;
    int recv;
    absl::Duration min, avg, max, std;
  };
  const absl::Duration z = absl::ZeroDuration();
  // In the last case the mean stays at 1 ns because (2 - 1) / 2 truncates to 0. The squares sum to
  // 1, and the root of 1 / 2 truncates to a deviation of 0.
  const Case cases[] = {
      {"every reply lost", {z, z}, 100, 0, z, z, z, z},
      {"one reply of three", {z, Milliseconds(10), z}, 66.66666666666666, 1, Milliseconds(10),
       Milliseconds(10), Milliseconds(10), z},
      {"population deviation", {Milliseconds(10), Milliseconds(20)}, 0, 2, Milliseconds(10),
       Milliseconds(15), Milliseconds(20), Milliseconds(5)},
      {"truncating running mean", {absl::Nanoseconds(1), absl::Nanoseconds(2)}, 0, 2,
       absl::Nanoseconds(1), absl::Nanoseconds(1), absl::Nanoseconds(2), absl::ZeroDuration()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEcho echo;
    echo.answers.assign(c.rtts.begin(), c.rtts.end());
    absl::StatusOr<PingStat> st = pingTarget("h", static_cast<int>(c.rtts.size()), Seconds(3),
                                             Seconds(2), echo.exchange(), echo.pause());
    ASSERT_TRUE(st.ok()) << st.status();
    EXPECT_EQ(st->PacketsSent, static_cast<int>(c.rtts.size()));
    EXPECT_EQ(st->PacketsRecv, c.recv);
    // An exact comparison of doubles: 2.0 / 3 * 100 gives 66.66666666666666, while 200.0 / 3 would
    // round to a different last digit. Reordering the arithmetic in pingTarget can break this.
    EXPECT_EQ(st->PacketLoss, c.loss);
    EXPECT_EQ(st->MinRtt, c.min);
    EXPECT_EQ(st->AvgRtt, c.avg);
    EXPECT_EQ(st->MaxRtt, c.max);
    EXPECT_EQ(st->StdDevRtt, c.std);
    // As many pauses as exchanges, so the last exchange is followed by one too.
    EXPECT_EQ(echo.pauses, std::vector<absl::Duration>(c.rtts.size(), Seconds(3)));
  }
}

// A timeout of 500 ms becomes the 3 s default and not the 1 s minimum, whereas an interval of 10
// ms is raised to 1 s.
TEST(PingTargetTest, ClampsCountIntervalAndTimeout) {
  ScriptedEcho echo;
  echo.answers.assign(3, Milliseconds(1));
  absl::StatusOr<PingStat> st =
      pingTarget("h", 0, Milliseconds(10), Milliseconds(500), echo.exchange(), echo.pause());
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->PacketsSent, 3);
  EXPECT_EQ(echo.timeouts, std::vector<absl::Duration>(3, Seconds(3)));
  EXPECT_EQ(echo.pauses, std::vector<absl::Duration>(3, Seconds(1)));
}

TEST(PingTargetTest, AnExchangeErrorEndsTheSeries) {
  ScriptedEcho echo;
  echo.answers = {Milliseconds(1), absl::UnavailableError("error writing to socket: x"),
                  Milliseconds(1)};
  absl::StatusOr<PingStat> st =
      pingTarget("h", 3, Seconds(1), Seconds(1), echo.exchange(), echo.pause());
  EXPECT_EQ(st.status().message(), "ping failed: error writing to socket: x");
  // The second exchange fails before its pause: two timeouts are recorded but one pause, and the
  // third answer is never asked for.
  EXPECT_EQ(echo.timeouts.size(), 2u);
  EXPECT_EQ(echo.pauses.size(), 1u);
}

// Ignores host and deadline, and holds its own copy of the answer, so the case table need not
// outlive it.
HostResolver Answering(absl::StatusOr<std::vector<std::string>> answer) {
  return [answer](std::string_view, absl::Time) { return answer; };
}

TEST(ChooseProtocolTest, PrefersTheFamilyElseTakesTheLast) {
  using Ips = std::vector<std::string>;
  struct Case {
    const char* family;
    absl::StatusOr<Ips> answer;
    std::string want;  // ip, "zone" after a space, or the error
  };
  // The empty family prefers IPv6, so two IPv4 answers fall back to the last, 10.0.0.2. The fe80
  // case shows the zone split off the address, and the final one that a resolver's message passes
  // through unchanged.
  const Case cases[] = {
      {"ip4", Ips{"fd00::1", "10.0.0.1", "10.0.0.2"}, "10.0.0.1"},
      {"ip4", Ips{"fd00::1", "fd00::2"}, "fd00::2"},
      {"ip6", Ips{"10.0.0.1", "fd00::1"}, "fd00::1"},
      {"", Ips{"10.0.0.1", "10.0.0.2"}, "10.0.0.2"},
      {"ip4", Ips{"fe80::1%lo"}, "fe80::1 lo"},
      {"ip4", Ips{}, "unable to find ip; no fallback"},
      {"ip4", absl::NotFoundError("lookup x: no such host"), "lookup x: no such host"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<EchoTarget> t = chooseProtocol(Seconds(1), c.family, "x", Answering(c.answer));
    const std::string got =
        t.ok() ? t->ip + (t->zone.empty() ? "" : " " + t->zone) : std::string(t.status().message());
    EXPECT_EQ(got, c.want) << c.family;
  }
}

TEST(EchoStateTest, IdentifierAndSequence) {
  EXPECT_EQ(EchoIdentifierFor(1, 4242), 4242);
  EXPECT_EQ(EchoIdentifierFor(0x12345, 4242), 0x2345);
  const uint16_t a = getICMPSequence();
  // The sum is an int: after 65535 it would be 65536, and the cast brings it to the wrapped value
  // 0.
  EXPECT_EQ(getICMPSequence(), static_cast<uint16_t>(a + 1));
}

TEST(DoPingTest, ResolverFailureAndSaturatedLimit) {
  EXPECT_EQ(doPing(Seconds(1), "nohost.test",
                   Answering(absl::NotFoundError("lookup nohost.test: no such host")))
                .status()
                .message(),
            "error resolving address: lookup nohost.test: no such host");

  auto capture = std::make_shared<base::CaptureWriter>();
  ICMPLog()->SetSugar(base::CaptureHandle(capture, base::LogLevel::kDebug, "icmp"));
  auto slots = std::make_shared<EchoSlots>(1);
  // Takes the only slot and never gives it back, so the doPing below waits its 20 ms in vain and
  // reports a lost reply without resolving anything.
  ASSERT_TRUE(slots->AcquireFor(absl::ZeroDuration()));
  SetICMPConcurrencyLimit(slots);
  absl::StatusOr<absl::Duration> rtt = doPing(Milliseconds(20), "127.0.0.1", SystemResolve);
  // Reset before the assertions, because a failing ASSERT_TRUE leaves the test at once and later
  // exchanges would still find the limit full.
  SetICMPConcurrencyLimit(nullptr);
  ASSERT_TRUE(rtt.ok()) << rtt.status();
  EXPECT_EQ(*rtt, absl::ZeroDuration());
  EXPECT_EQ(capture->Messages(), std::vector<std::string>{"exceed max icmp concurrent 1"});
}

TEST(DoPingTest, LoopbackOverIPv4AndIPv6) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    absl::StatusOr<absl::Duration> rtt = doPing(Seconds(2), host, SystemResolve);
    ASSERT_TRUE(rtt.ok()) << host << ": " << rtt.status();
    // A zero round trip comes with an OK status, so only this check tells a reply from a loss.
    EXPECT_GT(*rtt, absl::ZeroDuration()) << host;
  }
}

// A peer namespace over one veth pair, with both address families.
struct Pair {
  std::unique_ptr<testing::Namespaces> ns;
  std::string failed;
};

// Hands setup errors back in the failed field, since ASSERT macros work only in functions
// returning void.
Pair BuildPair() {
  Pair p;
  p.ns = std::make_unique<testing::Namespaces>(std::vector<std::string>{"me", "peer"});
  if (!p.ns->failed().empty()) {
    p.failed = p.ns->failed();
    return p;
  }
  const std::string me = "ip -n " + p.ns->name("me");
  const std::string peer = "ip -n " + p.ns->name("peer");
  p.failed = testing::RunCommands({
      me + " link add v0 type veth peer name v1 netns " + p.ns->name("peer"),
      me + " addr add 10.78.0.1/24 dev v0", me + " -6 addr add fd78::1/64 dev v0 nodad",
      peer + " addr add 10.78.0.2/24 dev v1", peer + " -6 addr add fd78::2/64 dev v1 nodad",
      me + " link set v0 up", peer + " link set v1 up",
  });
  return p;
}

TEST(DoPingNetnsTest, DatagramAndRawSocketsBothFamilies) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  Pair p = BuildPair();
  ASSERT_EQ(p.failed, "");
  struct Case {
    const char* ping_groups;  // who may open datagram ICMP sockets
    bool datagram;
  };
  // The range "0 0" admits group 0 to datagram ICMP sockets. "1 0" is an empty range, so no group
  // is admitted and the raw fallback is exercised. The one setting governs ICMPv6 sockets as well.
  for (const Case& c : {Case{"0 0", true}, Case{"1 0", false}}) {
    SCOPED_TRACE(c.ping_groups);
    ASSERT_EQ(testing::RunCommands({p.ns->In("me", std::string("sysctl -qw net.ipv4.ping_group_range='") +
                                                       c.ping_groups + "'")}),
              "");
    for (const char* host : {"10.78.0.2", "fd78::2"}) {
      SCOPED_TRACE(host);
      const bool v6 = std::string(host).find(':') != std::string::npos;
      // Starts as an error, so the assertions fail if the body in the namespace never runs.
      absl::StatusOr<EchoSocket> sock = absl::UnknownError("not run");
      absl::StatusOr<absl::Duration> rtt = absl::UnknownError("not run");
      p.ns->Run("me", [&] {
        sock = OpenEchoSocket(v6);
        rtt = doPing(Seconds(2), host, SystemResolve);
      });
      ASSERT_TRUE(sock.ok()) << sock.status();
      // OpenEchoSocket leaves the descriptor to its caller.
      close(sock->fd);
      EXPECT_EQ(sock->datagram, c.datagram);
      ASSERT_TRUE(rtt.ok()) << rtt.status();
      EXPECT_GT(*rtt, absl::ZeroDuration());
    }
  }
}

TEST(DoPingNetnsTest, APeerIgnoringEchoesIsALostReply) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  Pair p = BuildPair();
  ASSERT_EQ(p.failed, "");
  // Set in the peer's namespace only. The request is delivered but not answered, so doPing polls
  // for its full 200 ms and returns zero with an OK status.
  ASSERT_EQ(testing::RunCommands({p.ns->In("peer", "sysctl -qw net.ipv4.icmp_echo_ignore_all=1")}),
            "");
  absl::StatusOr<absl::Duration> rtt = absl::UnknownError("not run");
  p.ns->Run("me", [&] { rtt = doPing(Milliseconds(200), "10.78.0.2", SystemResolve); });
  ASSERT_TRUE(rtt.ok()) << rtt.status();
  EXPECT_EQ(*rtt, absl::ZeroDuration());
}

}  // namespace icmp_ping_test
}  // namespace qv::dialtest
