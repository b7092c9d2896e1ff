// Route traces through a chain of network namespaces the test builds:
// src -- r1 -- r2 -- dst over veth pairs, the routers forwarding and
// answering expired probes without rate limits. Debian's `traceroute -I` on
// the same chain is the oracle for the hops and their addresses.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dialtest/testing/netns.h"
#include "dialtest/traceroute.h"
#include "gtest/gtest.h"

namespace qv::dialtest {
namespace traceroute_netns_test {

// The chain, or why it could not be built.
struct Chain {
  std::unique_ptr<testing::Namespaces> ns;
  std::string failed;
};

Chain BuildChain() {
  Chain c;
  c.ns = std::make_unique<testing::Namespaces>(std::vector<std::string>{"src", "r1", "r2", "dst"});
  if (!c.ns->failed().empty()) {
    c.failed = c.ns->failed();
    return c;
  }
  const testing::Namespaces& n = *c.ns;
  auto link = [&](const std::string& a, const std::string& ai, const std::string& b,
                  const std::string& bi) {
    return "ip -n " + n.name(a) + " link add " + ai + " type veth peer name " + bi + " netns " +
           n.name(b);
  };
  auto up = [&](const std::string& role, const std::string& dev, const std::string& addr) {
    return "ip -n " + n.name(role) + " addr add " + addr + " dev " + dev + " && ip -n " +
           n.name(role) + " link set " + dev + " up";
  };
  auto route = [&](const std::string& role, const std::string& destination) {
    return "ip -n " + n.name(role) + " route add " + destination;
  };
  std::vector<std::string> cmds = {
      link("src", "s0", "r1", "r1a"), link("r1", "r1b", "r2", "r2a"),
      link("r2", "r2b", "dst", "d0"),
      up("src", "s0", "10.77.1.1/24"), up("r1", "r1a", "10.77.1.2/24"),
      up("r1", "r1b", "10.77.2.1/24"), up("r2", "r2a", "10.77.2.2/24"),
      up("r2", "r2b", "10.77.3.1/24"), up("dst", "d0", "10.77.3.2/24"),
      route("src", "default via 10.77.1.2"), route("r1", "10.77.3.0/24 via 10.77.2.2"),
      route("r2", "10.77.1.0/24 via 10.77.2.1"), route("dst", "default via 10.77.3.1"),
  };
  for (const char* r : {"r1", "r2"}) {
    cmds.push_back(n.In(r, "sysctl -qw net.ipv4.ip_forward=1"));
    cmds.push_back(n.In(r, "sysctl -qw net.ipv4.icmp_ratelimit=0"));
  }
  c.failed = testing::RunCommands(cmds);
  return c;
}

// The hop addresses `traceroute -I` finds, one probe per hop.
std::vector<std::string> OracleHops(const testing::Namespaces& n, const std::string& target,
                                    int max_hops) {
  const std::string cmd =
      n.In("src", "traceroute -I -n -q 1 -w 1 -m " + std::to_string(max_hops) + " " + target);
  std::vector<std::string> hops;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return hops;
  char line[512];
  while (fgets(line, sizeof(line), p) != nullptr) {
    std::istringstream in(line);
    std::string n, addr;
    if (!(in >> n >> addr) || n.find_first_not_of("0123456789") != std::string::npos) continue;
    hops.push_back(addr);
  }
  pclose(p);
  return hops;
}

TEST(TracerouteNetnsTest, HopsMatchTracerouteThroughTheChain) {
  if (std::string why = testing::NetnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  if (std::system("command -v traceroute >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "traceroute is missing (scripts/deps.sh installs it)";
  }
  Chain c = BuildChain();
  ASSERT_EQ(c.failed, "");
  const testing::Namespaces& n = *c.ns;

  const std::vector<std::string> oracle = OracleHops(n, "10.77.3.2", 10);
  ASSERT_EQ(oracle, (std::vector<std::string>{"10.77.1.2", "10.77.2.2", "10.77.3.2"}));

  absl::StatusOr<std::vector<Route>> routes = absl::UnknownError("not run");
  n.Run("src", [&] { routes = TracerouteIP("10.77.3.2", TracerouteOption{10, 2, "1s"}); });
  ASSERT_TRUE(routes.ok()) << routes.status();
  ASSERT_EQ(routes->size(), oracle.size()) << "no hop after the target";
  for (size_t i = 0; i < oracle.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const Route& r = (*routes)[i];
    EXPECT_EQ(r.Total, 2);
    EXPECT_EQ(r.Failed, 0);
    ASSERT_EQ(r.Items.size(), 2u);
    for (const RouteItem& item : r.Items) EXPECT_EQ(item.IP, oracle[i]);
  }

  // A target that stops answering: the routers still answer, the hops after
  // them are all "*" up to the largest number of hops.
  ASSERT_EQ(testing::RunCommands({n.In("dst", "sysctl -qw net.ipv4.icmp_echo_ignore_all=1")}), "");
  n.Run("src", [&] { routes = TracerouteIP("10.77.3.2", TracerouteOption{4, 2, "50ms"}); });
  ASSERT_TRUE(routes.ok()) << routes.status();
  ASSERT_EQ(routes->size(), 4u);
  EXPECT_EQ((*routes)[1].Items[0].IP, "10.77.2.2");
  for (size_t i : {2u, 3u}) {
    const Route& r = (*routes)[i];
    EXPECT_EQ(r.Failed, 2);
    EXPECT_EQ(r.Loss, 100);
    EXPECT_EQ(r.AvgCost + r.MinCost + r.MaxCost + r.StdCost, 0);
    EXPECT_EQ(r.Items[0].IP, "*");
    EXPECT_EQ(r.Items[1].IP, "*");
  }
}

}  // namespace traceroute_netns_test
}  // namespace qv::dialtest
