/*
 * Checks traces from the caller's side: first failures, provoked through injected resolvers and
 * sockets, then real traces over loopback, which are skipped when the namespace helper gives a
 * reason. The failure table compares whole error texts, so the prefixes that RunTrace adds are
 * part of what is tested.
 */
#include "dialtest/traceroute.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dialtest/testing/netns.h"
#include "gtest/gtest.h"

namespace qv::dialtest {
namespace traceroute_test {

std::vector<std::string> Hosts(const std::vector<Route>& routes) {
  std::vector<std::string> out;
  for (const Route& r : routes) {
    std::string hop;
    for (const RouteItem& i : r.Items) hop += (hop.empty() ? "" : " ") + i.IP;
    out.push_back(hop);
  }
  return out;
}

HostResolver Answering(absl::StatusOr<std::vector<std::string>> answer) {
  return [answer](std::string_view, absl::Time) { return answer; };
}

absl::StatusOr<int> NotAllowed() { return absl::PermissionDeniedError("socket: not allowed"); }
// A descriptor that is no socket: every write to it fails.
absl::StatusOr<int> NoSocket() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(TracerouteTest, FailsBeforeProbingAndNeverHangs) {
  struct Case {
    const char* name;
    std::string target;
    TraceEnv env;
    std::string want;
  };
  // The cases follow the order in which RunTrace works, each failing no earlier than the one
  // before. TraceEnv is filled by position (resolve, open_listener, open_probe), and a null or
  // omitted member falls back to the system's.
  const Case cases[] = {
      {"resolver error unchanged", "nohost.test",
       {Answering(absl::NotFoundError("lookup nohost.test: no such host"))},
       "lookup nohost.test: no such host"},
      {"empty answer", "empty.test", {Answering(std::vector<std::string>{})},
       "invalid host: empty.test"},
      {"IPv6 target", "::1", {}, "start trace error: support ip version 4 only"},
      {"IPv6 first in the answer", "v6.test", {Answering(std::vector<std::string>{"fd00::1", "127.0.0.1"})},
       "start trace error: support ip version 4 only"},
      {"listener cannot open", "127.0.0.1", {nullptr, NotAllowed, NoSocket},
       "listen icmp error: socket: not allowed"},
      {"probe socket cannot open", "127.0.0.1", {nullptr, NoSocket, NotAllowed},
       "start trace error: socket: not allowed"},
      {"probe write fails", "127.0.0.1", {nullptr, NoSocket, NoSocket},
       "start trace error: sendto: Socket operation on non-socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::vector<Route>> routes =
        TracerouteIP(c.target, TracerouteOption{3, 1, "10ms"}, c.env);
    ASSERT_FALSE(routes.ok());
    EXPECT_EQ(routes.status().message(), c.want);
  }
}

// Both probes of the first hop go out although the first already reached the target, and the other
// 4 hops are not tried.
TEST(TracerouteTest, ReachesLoopbackAtTheFirstHop) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  absl::StatusOr<std::vector<Route>> routes =
      TracerouteIP("127.0.0.1", TracerouteOption{5, 2, "1s"});
  ASSERT_TRUE(routes.ok()) << routes.status();
  EXPECT_EQ(Hosts(*routes), std::vector<std::string>{"127.0.0.1 127.0.0.1"});
  EXPECT_EQ((*routes)[0].Failed, 0);
}

TEST(TracerouteTest, AMatchingAnswerAfterTheTimeoutIsAFailure) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  // The clock jumps by a second at every reading after the probe's start, so
  // the loopback answer always comes "late".
  auto calls = std::make_shared<int>(0);
  TraceEnv env;
  // Readings for the first probe: start at +0 s, time left at +1 s (100 ms - 1 s is negative, so
  // poll waits 1 ms), elapsed at +2 s, beyond 100 ms. The second hop's probe starts at +3 s.
  env.now = [calls] { return absl::Now() + absl::Seconds((*calls)++); };
  absl::StatusOr<std::vector<Route>> routes =
      TracerouteIP("127.0.0.1", TracerouteOption{2, 1, "100ms"}, env);
  ASSERT_TRUE(routes.ok()) << routes.status();
  EXPECT_EQ(Hosts(*routes), (std::vector<std::string>{"*", "*"}));
  EXPECT_EQ((*routes)[1].Loss, 100);
}

TEST(TracerouteTest, HookReportsHopsAndJSON) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  absl::StatusOr<TraceResult> r = TraceRoute("127.0.0.1", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->hops, 1);
  // rfind at position 0 tests only the prefix, as the measured costs after it vary; total is 2
  // because no config means 2 probes.
  EXPECT_EQ(r->routes_json.rfind(R"([{"total":2,"failed":0,"loss":0,)", 0), 0u) << r->routes_json;
  EXPECT_EQ(TraceRoute("::1", std::nullopt).status().message(),
            "start trace error: support ip version 4 only");
}

}  // namespace traceroute_test
}  // namespace qv::dialtest
