/*
 * Runs endpoints against loopback peers in a single thread and checks how log paths are parsed. It
 * covers dialling on demand, the pause after a failed attempt, datagram boundaries and the exact
 * parse errors.
 */
#include "base/remote_endpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/logger_setup.h"
#include "base/testprog/loopback_peer.h"
#include "gtest/gtest.h"

namespace qv::base {
namespace {

TEST(RemoteEndpoint, WriteWithoutAPeerFailsAndLaterConnects) {
  int port;
  {
    // The peer goes out of scope before the port is used, leaving a number on which connecting
    // should fail.
    LoopbackPeer gone(SOCK_STREAM);
    port = gone.port;
  }
  RemoteEndpoint ep("TCP", "127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(ep.Write("line\n").ok());
  EXPECT_FALSE(ep.Write("line\n").ok());  // within the redial pause

  LoopbackPeer peer(SOCK_STREAM);
  RemoteEndpoint live("tcp", peer.HostPort());
  ASSERT_TRUE(live.Connect().ok());
  // The kernel completes the connection before accept is called, so Connect can succeed without a
  // second thread.
  int conn = accept(peer.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  ASSERT_TRUE(live.Write("hello\n").ok());
  EXPECT_EQ(LoopbackPeer::Receive(conn, false), "hello\n");
  close(conn);
}

TEST(RemoteEndpoint, UdpSendsOneDatagramPerLine) {
  LoopbackPeer peer(SOCK_DGRAM);
  RemoteEndpoint ep("udp", peer.HostPort());
  ASSERT_TRUE(ep.Write("one\n").ok());  // dials on the first write
  ASSERT_TRUE(ep.Write("two\n").ok());
  // Each receive must yield one line: datagrams keep their boundaries, where a TCP stream could
  // join the two.
  EXPECT_EQ(LoopbackPeer::Receive(peer.fd, false), "one\n");
  EXPECT_EQ(LoopbackPeer::Receive(peer.fd, false), "two\n");
  EXPECT_TRUE(ep.Sync().ok());
}

TEST(RemoteEndpoint, BadHostsAreErrors) {
  // No colon, nothing after the colon, and empty: each is refused for want of a port, before any
  // name lookup.
  for (const char* host : {"127.0.0.1", "127.0.0.1:", ""}) {
    RemoteEndpoint ep("tcp", host);
    EXPECT_FALSE(ep.Write("x\n").ok()) << host;
  }
}

TEST(ParseLogPath, SchemesHostsAndErrors) {
  // A row with an error text must fail with exactly that text, and its scheme and host are not
  // compared. A bad escape is refused in the path and after '#', but accepted after '?'.
  struct Case {
    const char* path;
    const char* scheme;
    const char* host;
    const char* error;
  } cases[] = {
      {"/var/log/x.log", "", "", nullptr},
      {"logs/x.log", "", "", nullptr},
      {"TCP://10.0.0.1:9000", "tcp", "10.0.0.1:9000", nullptr},
      {"udp://u:p@[::1]:514/x", "udp", "[::1]:514", nullptr},
      {"/d/a%20b.log", "", "", nullptr},
      {"/d/x.log?%zz", "", "", nullptr},
      {"/d/%zz.log", nullptr, nullptr, "parse \"/d/%zz.log\": invalid URL escape \"%zz\""},
      {"/d/x%4", nullptr, nullptr, "parse \"/d/x%4\": invalid URL escape \"%4\""},
      {"/d/x.log#%g1", nullptr, nullptr, "parse \"/d/x.log#%g1\": invalid URL escape \"%g1\""},
      {"/d/a\tb", nullptr, nullptr, "parse \"/d/a\tb\": net/url: invalid control character in URL"},
      {":x", nullptr, nullptr, "parse \":x\": missing protocol scheme"},
      {"1a:b/c", nullptr, nullptr,
       "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
  };
  for (const Case& c : cases) {
    auto got = ParseLogPath(c.path);
    if (c.error) {
      EXPECT_EQ(got.status().message(), c.error) << c.path;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.status();
    EXPECT_EQ(got->scheme, c.scheme) << c.path;
    EXPECT_EQ(got->host, c.host) << c.path;
  }
}

}  // namespace
}  // namespace qv::base
