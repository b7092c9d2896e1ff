// The client against the loopback stand-in server: pooling, proxies, the null
// transport, header checks, redirects, time-outs and body bounds.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "net/cli.h"
#include "net/testing/stand_in_server.h"
#include "net/trace.h"

namespace qv::net {
namespace {

using testing::ScriptedReply;
using testing::StandInServer;

Request Get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

TEST(Client, SecondRequestReusesTheConnectionAndTraceShowsIt) {
  StandInServer server;
  auto cli = Cli(nullptr);
  // With no remote given, the tracer takes it from the connection; the second tracer is given one
  // and keeps it.
  HTTPClientTraceStat* first = GetTracer("test", "", "/a");
  Request r1 = Get(server.URL() + "/a");
  r1.trace = first->Trace();
  auto res1 = cli->Do(r1);
  ASSERT_TRUE(res1.ok()) << res1.status();
  EXPECT_FALSE(first->is_reuse_conn);
  EXPECT_GT(first->conn_done, absl::ZeroDuration());
  EXPECT_EQ(first->remote_addr, absl::StrCat("127.0.0.1:", server.port()));
  first->Metrics();

  HTTPClientTraceStat* second = GetTracer("test", "given:1", "/a");
  // Goes through the same client on purpose, since the idle connection left by the first request
  // sits in that client's pool.
  Request r2 = Get(server.URL() + "/a");
  r2.trace = second->Trace();
  ASSERT_TRUE(cli->Do(r2).ok());
  EXPECT_TRUE(second->is_reuse_conn);
  EXPECT_TRUE(second->is_idle);
  // A reused connection goes through no lookup, connect or handshake, so these phases stay at
  // zero.
  EXPECT_EQ(second->dns_resolve, absl::ZeroDuration());
  EXPECT_EQ(second->conn_done, absl::ZeroDuration());
  EXPECT_EQ(second->tls_hs_done, absl::ZeroDuration());
  EXPECT_EQ(second->remote_addr, "given:1");
  second->Metrics();
  EXPECT_EQ(server.ConnectionCount(), 1);
  EXPECT_EQ(server.RequestCount(), 2u);

  // The counters belong to the whole process, so another test reporting under the same labels
  // would shift the expected values of 1.
  std::vector<metrics::MetricFamily> families;
  ASSERT_TRUE(metrics::Gather(&families).ok());
  std::string text = metrics::WriteText(families);
  std::string remote = absl::StrCat("127.0.0.1:", server.port());
  EXPECT_NE(text.find("quorvel_httpcli_tcp_conn_total{from=\"test\",remote=\"" + remote +
                      "\",type=\"created\"} 1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("quorvel_httpcli_tcp_conn_total{from=\"test\",remote=\"given:1\","
                      "type=\"reused\"} 1"),
            std::string::npos);
  EXPECT_NE(text.find("quorvel_httpcli_conn_reused_from_idle_total{from=\"test\"} 1"),
            std::string::npos);
}

TEST(Client, ProxyVariablesOfTheEnvironmentAreIgnored) {
  StandInServer target;
  StandInServer proxy;
  setenv("http_proxy", proxy.URL().c_str(), 1);
  setenv("HTTP_PROXY", proxy.URL().c_str(), 1);
  setenv("ALL_PROXY", proxy.URL().c_str(), 1);
  auto res = Cli(nullptr)->Do(Get(target.URL() + "/x"));
  // Unset before the ASSERT below, which returns from the test on failure and would leave the
  // variables set for the tests after it.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(res.ok()) << res.status();
  EXPECT_EQ(target.RequestCount(), 1u);
  EXPECT_EQ(proxy.RequestCount(), 0u);
}

TEST(Client, ProxyFromOptionsGetsAbsoluteFormForHttpAndConnectForHttps) {
  StandInServer proxy;
  // The refused CONNECT ends the https exchange at the proxy, so the test needs no TLS peer. The
  // recorded request is what gets checked.
  proxy.Script("CONNECT", {ScriptedReply{.status = 403}});
  Options o = NewOptions();
  o.ProxyURL = *web::ParseURL("http://u:p@" + proxy.URL().substr(7));
  auto cli = Cli(&o);
  auto res = cli->Do(Get("http://upstream.invalid/path?q=1"));
  ASSERT_TRUE(res.ok()) << res.status();
  auto https = cli->Do(Get("https://secure.invalid/"));
  EXPECT_FALSE(https.ok());
  auto reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The host is under .invalid and cannot resolve, so the request arrives only if the client
  // leaves the lookup to the proxy and sends it the whole URL.
  EXPECT_EQ(reqs[0].target, "http://upstream.invalid/path?q=1");
  EXPECT_EQ(*HeaderValue(reqs[0].headers, "Proxy-Authorization"), "Basic dTpw");
  EXPECT_EQ(reqs[1].method, "CONNECT");
  // The URL names no port; 443 comes from the https scheme.
  EXPECT_EQ(reqs[1].target, "secure.invalid:443");
}

TEST(Client, ProxyOverTLSIsRefusedClearly) {
  Options o = NewOptions();
  o.ProxyURL = *web::ParseURL("https://127.0.0.1:1");
  auto res = Cli(&o)->Do(Get("http://upstream.invalid/"));
  // The text is compared because nothing is expected to listen on that port: a plain connect
  // failure would also make the result not ok.
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.status().message().find("proxy scheme \"https\" is not supported"),
            std::string::npos)
      << res.status();
}

TEST(Client, NullTransportOpensNoSocket) {
  StandInServer server;
  Options o = NewOptions();
  o.NullTransport = true;
  // The URL points at a live server, so a socket opened by mistake would show up in its connection
  // count.
  Request r = Get(server.URL() + "/v1/write/metric");
  r.method = "POST";
  r.body = "payload";
  auto res = Cli(&o)->Do(r);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status_code, 200);
  EXPECT_EQ(res->status, "200 OK");
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(server.ConnectionCount(), 0);

  // The body is read even though nothing is sent. Comparing the whole status also pins that a
  // reader's error comes back without the request's name in front.
  r.body_reader = [](std::string*) { return absl::DataLossError("reader broke"); };
  auto failed = Cli(&o)->Do(r);
  EXPECT_EQ(failed.status(), absl::DataLossError("reader broke"));
}

TEST(Client, HeaderWithLineBreakOrBadNameIsRefusedBeforeSending) {
  StandInServer server;
  auto cli = Cli(nullptr);
  // The NUL case gives its length of 3, since a string built from the bare literal would end at
  // the NUL and be the valid value "a".
  std::vector<std::pair<std::string, std::string>> bad = {{"X-Tags", "a=1\r\nX-Evil: 1"},
                                                          {"X-Tags", "a\n"},
                                                          {"X-Tags", std::string("a\0b", 3)},
                                                          {"Bad Name", "v"},
                                                          {"", "v"}};
  for (const auto& header : bad) {
    Request r = Get(server.URL() + "/");
    r.headers.push_back(header);
    auto res = cli->Do(r);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(IsInvalidHeaderError(res.status())) << res.status();
  }
  // Shows that the check comes before any sending, not merely that the call fails.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(Client, FollowsRedirectsWithinTheBound) {
  StandInServer server;
  // /old and /keep lead to the same page, so the two landings differ only by the status code: 302
  // drops the POST and its body, 307 keeps both.
  server.Script("/old", {ScriptedReply{.status = 302, .headers = {{"Location", "/new?x=1"}}}});
  server.Script("/keep", {ScriptedReply{.status = 307, .headers = {{"Location", "/new"}}}});
  server.Script("/loop", {ScriptedReply{.status = 301, .headers = {{"Location", "/loop"}}}});
  auto cli = Cli(nullptr);
  Request post = Get(server.URL() + "/old");
  post.method = "POST";
  post.body = "b";
  auto res = cli->Do(post);
  ASSERT_TRUE(res.ok()) << res.status();
  // Do takes its request by value, so `post` is still a POST with body "b" after the first
  // redirect was rewritten to GET.
  post.url = server.URL() + "/keep";
  ASSERT_TRUE(cli->Do(post).ok());
  auto reqs = server.Requests();
  // The order is /old, /new, /keep, /new, so indexes 1 and 3 are the requests after a redirect.
  // The list is taken before the loop below adds its own.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].raw_query, "x=1");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].body, "b");

  auto loop = cli->Do(Get(server.URL() + "/loop"));
  ASSERT_FALSE(loop.ok());
  EXPECT_NE(loop.status().message().find("stopped after 10 redirects"), std::string::npos);
}

TEST(Client, TimeoutEndsASlowExchange) {
  StandInServer server;
  // The delay is 15 times the timeout, so a slow machine does not blur which of the two ends the
  // exchange.
  server.Script("/slow", {ScriptedReply{.delay = absl::Seconds(3)}});
  auto cli = Cli(nullptr);
  // Do reads the timeout at the start of each call, so setting it on a finished client is enough.
  cli->SetTimeout(absl::Milliseconds(200));
  auto res = cli->Do(Get(server.URL() + "/slow?token=secret"));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(IsTimeoutError(res.status())) << res.status();
  // The query carries a marker word to check that it stays out of the error text.
  EXPECT_EQ(res.status().message().find("secret"), std::string::npos);
}

TEST(Client, BodiesChunkedOrSizedAndBounded) {
  StandInServer server;
  server.Script("/chunked", {ScriptedReply{.body = std::string(100000, 'c'), .chunked = true}});
  server.Script("/big", {ScriptedReply{.body = std::string(5000, 'b')}});
  auto cli = Cli(nullptr);
  auto chunked = cli->Do(Get(server.URL() + "/chunked"));
  ASSERT_TRUE(chunked.ok()) << chunked.status();
  EXPECT_EQ(chunked->body.size(), 100000u);
  Request big = Get(server.URL() + "/big");
  // 5000 bytes against a bound of 4096; with the bound at 0 below, the same answer passes.
  big.max_body_size = 4096;
  auto refused = cli->Do(big);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("larger than 4096"), std::string::npos);
  big.max_body_size = 0;
  EXPECT_TRUE(cli->Do(big).ok());
  // A chunked answer does not announce its length, so this covers the bound where no size is known
  // up front.
  Request chunked_big = Get(server.URL() + "/chunked");
  chunked_big.max_body_size = 4096;
  EXPECT_FALSE(cli->Do(chunked_big).ok());
}

TEST(Client, PooledConnectionClosedByThePeerIsReplaced) {
  StandInServer server;
  // The replies are used in turn: the first closes its connection, the second is an ordinary one.
  // Two connections in the end show that the closed one was not used again.
  server.Script("/", {ScriptedReply{.headers = {{"Connection", "close"}}}, ScriptedReply{}});
  auto cli = Cli(nullptr);
  ASSERT_TRUE(cli->Do(Get(server.URL() + "/")).ok());
  ASSERT_TRUE(cli->Do(Get(server.URL() + "/")).ok());
  EXPECT_EQ(server.ConnectionCount(), 2);
}

// A peer that sends the start of an answer's head and hangs up: the read
// fails with an error instead of asking the unfinished head for its length.
TEST(Client, HeadCutShortIsAnError) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is still 0 here, so the system picks a free one; getsockname below reads it back for
  // the URL.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The listener is already listening, so the client may connect before this thread reaches
  // accept. The request is read first because closing a socket with unread input can reset the
  // connection, and the client might then never see the partial head.
  std::thread peer([listener] {
    int c = ::accept(listener, nullptr, nullptr);
    char request[4096];
    (void)::read(c, request, sizeof request);
    // Stops in the middle of a header name; `sizeof head - 1` below leaves out the literal's
    // closing NUL.
    const char head[] = "HTTP/1.1 200 OK\r\nContent-Le";
    (void)::write(c, head, sizeof head - 1);
    ::close(c);
  });
  auto res = Cli(nullptr)->Do(Get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"));
  // Joined before the listener is closed and before any check, as leaving the test with a joinable
  // thread would terminate the process.
  peer.join();
  ::close(listener);
  EXPECT_FALSE(res.ok());
}

TEST(Client, UnsupportedSchemeAndRefusedConnection) {
  auto cli = Cli(nullptr);
  auto ftp = cli->Do(Get("ftp://127.0.0.1/x"));
  EXPECT_TRUE(IsUnsupportedProtocolError(ftp.status())) << ftp.status();
  int port;
  {
    // The server lives only in this block; once it is gone its port has no listener, so the
    // connect is refused at once.
    StandInServer gone;
    port = gone.port();
  }
  auto refused = cli->Do(Get(absl::StrCat("http://127.0.0.1:", port, "/")));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("connection refused"), std::string::npos)
      << refused.status();
}

TEST(SharedCli, EqualSettingsShareOneClientAndItsConnections) {
  StandInServer server;
  Options o = NewOptions();
  o.DialTimeout = absl::Seconds(7);
  auto a = SharedCli(o, "");
  auto b = SharedCli(o, "");
  EXPECT_EQ(a, b);
  ASSERT_TRUE(a->Do(Get(server.URL() + "/a")).ok());
  ASSERT_TRUE(b->Do(Get(server.URL() + "/b")).ok());
  EXPECT_EQ(server.ConnectionCount(), 1) << "one pool";
  // Each variant changes one part of what tells clients apart: a plain setting, the TLS settings,
  // and the dial key. `a` is still held during the comparisons, so a new client cannot turn up at
  // its address.
  Options slower = o;
  slower.DialTimeout = absl::Seconds(8);
  Options tls = o;
  tls.TLSClientConfig = TLSSettings{.server_name = "x"};
  EXPECT_NE(SharedCli(slower, ""), a);
  EXPECT_NE(SharedCli(tls, ""), a);
  EXPECT_NE(SharedCli(o, "unix:/run/x.sock"), a);
  // Held weakly: once its users are gone, the next caller gets a fresh one.
  a.reset();
  b.reset();
  // The temporary pointer keeps the new client alive until the whole statement ends, though
  // SharedCli itself holds it only weakly.
  ASSERT_TRUE(SharedCli(o, "")->Do(Get(server.URL() + "/c")).ok());
  EXPECT_EQ(server.ConnectionCount(), 2) << "a new pool";
}

TEST(Options, DefaultsAndZeroValues) {
  // A field left at zero counts as unset and gets its default.
  Options o = EffectiveOptions(Options{});
  EXPECT_EQ(o.MaxIdleConns, 100);
  EXPECT_EQ(o.IdleConnTimeout, absl::Seconds(90));
  EXPECT_EQ(o.TLSHandshakeTimeout, absl::Seconds(10));
  EXPECT_EQ(o.ExpectContinueTimeout, absl::Seconds(1));
  EXPECT_EQ(o.DialTimeout, absl::Seconds(30));
  EXPECT_EQ(o.DialKeepAlive, absl::Seconds(90));
  // Only a lower bound is checked here, unlike the fixed defaults above.
  EXPECT_GE(o.MaxIdleConnsPerHost, 1);
  EXPECT_TRUE(o.DialContext != nullptr);
  // A negative value is not unset, so it must come through unchanged.
  Options negative;
  negative.MaxIdleConns = -1;
  EXPECT_EQ(EffectiveOptions(negative).MaxIdleConns, -1);
}

}  // namespace
}  // namespace qv::net
