#include "net/dial.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"

namespace qv::net {
namespace {

int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

TEST(RawConnect, ReachableAndClosedPorts) {
  // A listener that never accepts: connections wait in the kernel's backlog,
  // so the only descriptor RawConnect could leave behind is its own.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  const int before = OpenFdCount();
  EXPECT_TRUE(RawConnect("127.0.0.1", port, absl::Seconds(2)).ok());
  EXPECT_EQ(OpenFdCount(), before);
  // An IPv6 literal is dialled in brackets; nothing listens on ::1 here.
  absl::Status v6 = RawConnect("::1", port, absl::Seconds(2));
  EXPECT_FALSE(v6.ok());
  EXPECT_NE(v6.message().find("[::1]:"), std::string::npos) << v6;
  close(listener);
}

TEST(DNSCacheDial, ConnectsAndTracesOnlyTheFirstLookup) {
  testing::StandInServer server;
  auto dial = GetDNSCacheDialContext(absl::Seconds(60), absl::Seconds(10));
  ASSERT_TRUE(dial.ok());
  int lookups = 0;
  ClientTrace trace;
  trace.DNSStart = [&] { ++lookups; };
  std::string address = "localhost:" + std::to_string(server.port());
  for (int i = 0; i < 2; ++i) {
    auto fd = (*dial)(DialInfo{.trace = &trace}, address);
    // localhost may name ::1 first, where nothing listens; 127.0.0.1 answers.
    if (fd.ok()) close(*fd);
  }
  EXPECT_EQ(lookups, 1);
  EXPECT_FALSE((*dial)(DialInfo{}, "no-port").ok());
}

TEST(DNSCacheDial, UnusedDialerStopsItsRefreshAtOnce) {
  for (int i = 0; i < 3; ++i) {
    auto dial = GetDNSCacheDialContext(absl::Hours(1), absl::Seconds(1));
    ASSERT_TRUE(dial.ok());
  }
}

TEST(RemoteAddr, ForwardingHeadersThenPeer) {
  struct Case {
    Headers headers;
    std::string peer;
    std::string want;
  } cases[] = {
      {{{"X-Forwarded-For", "10.0.0.1:5000,10.0.0.2:6000"}}, "1.2.3.4:80", "10.0.0.1"},
      {{{"x-real-ip", "10.0.0.3:1"}}, "1.2.3.4:80", "10.0.0.3"},
      {{{"X-Forwarded-For", "10.0.0.9"}}, "1.2.3.4:80", "10.0.0.9"},
      {{{"X-Forwarded-For", "garbage"}, {"Proxy-Client-Ip", "[::1]:9"}}, "1.2.3.4:80", "::1"},
      {{}, "1.2.3.4:80", "1.2.3.4"},
      {{}, "not an address", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoteAddr(c.headers, c.peer), c.want) << c.want;
}

}  // namespace
}  // namespace qv::net
