// Answers read as they arrive (Client::DoStream) against the loopback
// stand-in: sized and chunked bodies, the pool, bodies cut short, time-outs
// and limits mid-body, TLS through a CONNECT proxy.
#include <memory>
#include <string>

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "net/cli.h"
#include "net/testing/connect_proxy.h"
#include "net/testing/stand_in_server.h"

namespace qv::net {
namespace {

using testing::ScriptedReply;
using testing::StandInServer;

// A plain GET: the method and the other fields keep their defaults.
Request Get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

// `count` pieces of `size` bytes, piece i made of the letter 'a' + i % 26;
// every reply served starts again from the first piece.
std::function<bool(std::string*)> Pieces(int count, size_t size) {
  return [count, size, made = 0](std::string* piece) mutable {
    piece->assign(size, static_cast<char>('a' + made % 26));
    // False marks the last piece: with count 3 the calls return true, true, false.
    return ++made < count;
  };
}

// Uses the same letter formula as Pieces; the two must change together or the body comparisons
// fail.
std::string Expected(int count, size_t size) {
  std::string out;
  for (int i = 0; i < count; ++i) out.append(size, static_cast<char>('a' + i % 26));
  return out;
}

// Reads the body to its end or first error in reads of `step` bytes.
struct Drained {
  std::string bytes;
  absl::Status status;
};
Drained Drain(base::ByteSource& body, size_t step = 1000) {
  Drained d;
  std::string buf(step, '\0');
  // Bytes gathered before an error are kept, so a test can check both what arrived and how the
  // body ended.
  for (;;) {
    absl::StatusOr<size_t> n = body.Read(buf.data(), buf.size());
    if (!n.ok()) {
      d.status = n.status();
      return d;
    }
    if (*n == 0) return d;
    d.bytes.append(buf.data(), *n);
  }
}

TEST(ClientStream, SizedAndChunkedBodiesArriveWholeAndTheConnectionIsReused) {
  struct Case {
    const char* name;
    bool chunked;
  };
  for (const Case& c : {Case{"sized", false}, Case{"chunked", true}}) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, so that the connection count at the end covers this case's two
    // rounds only.
    StandInServer server;
    server.Script("/m", {ScriptedReply{.chunked = c.chunked,
                                       .body_stream = Pieces(300, 7000),
                                       .streamed_length = 300 * 7000}});
    auto cli = Cli(nullptr);
    for (int round = 0; round < 2; ++round) {
      absl::StatusOr<StreamedResponse> res = cli->DoStream(Get(server.URL() + "/m"));
      ASSERT_TRUE(res.ok()) << res.status();
      EXPECT_EQ(res->status_code, 200);
      EXPECT_EQ(res->remote_addr, absl::StrCat("127.0.0.1:", server.port()));
      // 4093 does not divide 7000, so reads do not line up with the pieces and the body has to be
      // joined correctly across their borders.
      Drained d = Drain(*res->body, 4093);
      ASSERT_TRUE(d.status.ok()) << d.status;
      // Compared inside EXPECT_TRUE so that a failure prints the size and not two bodies of
      // 2,100,000 bytes.
      EXPECT_TRUE(d.bytes == Expected(300, 7000)) << d.bytes.size();
      // One more read after the end must give 0 again, neither an error nor bytes of a later
      // answer. The compared string serves only as buffer space here.
      absl::StatusOr<size_t> after = res->body->Read(d.bytes.data(), 1);
      ASSERT_TRUE(after.ok());
      EXPECT_EQ(*after, 0u) << "the end stays the end";
    }
    EXPECT_EQ(server.ConnectionCount(), 1) << "a body read to its end frees its connection";
  }
}

TEST(ClientStream, ABodyLeftUnreadClosesItsConnection) {
  StandInServer server;
  server.Script("/m", {ScriptedReply{.body_stream = Pieces(100, 10000),
                                     .streamed_length = 100 * 10000}});
  auto cli = Cli(nullptr);
  {
    // The inner scope drops the response, and with it the body, before the next request starts. At
    // most 100 of its 1,000,000 bytes have been read by then.
    absl::StatusOr<StreamedResponse> res = cli->DoStream(Get(server.URL() + "/m"));
    ASSERT_TRUE(res.ok()) << res.status();
    char buf[100];
    ASSERT_TRUE(res->body->Read(buf, sizeof buf).ok());
  }
  absl::StatusOr<StreamedResponse> next = cli->DoStream(Get(server.URL() + "/m"));
  ASSERT_TRUE(next.ok()) << next.status();
  EXPECT_EQ(Drain(*next->body).bytes.size(), 100u * 10000);
  // Two connections: the first could not be reused with most of an answer still pending on it, so
  // the second request opened its own.
  EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(ClientStream, ABodyCutShortGivesItsBytesThenAnError) {
  struct Case {
    const char* name;
    bool chunked;
    uint64_t announced;
  };
  // The sized case announces 50001 bytes while the pieces make 50000, so the body ends one byte
  // short. The chunked case announces no length, so there the cut has to be noticed from the chunk
  // framing.
  for (const Case& c : {Case{"sized", false, 50 * 1000 + 1}, Case{"chunked", true, 0}}) {
    SCOPED_TRACE(c.name);
    StandInServer server;
    server.Script("/m", {ScriptedReply{.chunked = c.chunked,
                                       .body_stream = Pieces(50, 1000),
                                       .streamed_length = c.announced,
                                       .cut_short = true}});
    // The client pointer is a temporary that is gone after this statement, so the body must stay
    // readable without the caller holding the client.
    absl::StatusOr<StreamedResponse> res = Cli(nullptr)->DoStream(Get(server.URL() + "/m"));
    ASSERT_TRUE(res.ok()) << res.status();
    Drained d = Drain(*res->body);
    EXPECT_TRUE(d.bytes == Expected(50, 1000)) << d.bytes.size();
    EXPECT_FALSE(d.status.ok());
    EXPECT_NE(d.status.message().find("EOF"), std::string::npos) << d.status;
    // A later read must not turn the failure into a clean end of 0 bytes, or a caller that retries
    // would take the cut body for a whole one.
    char buf[10];
    EXPECT_FALSE(res->body->Read(buf, sizeof buf).ok()) << "the error stays";
  }
}

TEST(ClientStream, TheDeadlineAndTheBodyLimitHoldMidBody) {
  StandInServer server;
  server.Script("/stall", {ScriptedReply{.chunked = true,
                                         .body_stream = Pieces(3, 1000),
                                         .stall = absl::Seconds(30)}});
  server.Script("/big", {ScriptedReply{.chunked = true, .body_stream = Pieces(100, 1000)}});
  auto cli = Cli(nullptr);
  // Far below the 30 s stall, so it is the client's time-out that ends the first body, not the
  // server.
  cli->SetTimeout(absl::Seconds(1));
  absl::StatusOr<StreamedResponse> stalled = cli->DoStream(Get(server.URL() + "/stall"));
  // The head arrives in time and DoStream succeeds; the time-out shows only while the body is
  // drained, after all 3 pieces of 1000 bytes.
  ASSERT_TRUE(stalled.ok()) << stalled.status();
  Drained d = Drain(*stalled->body);
  EXPECT_EQ(d.bytes.size(), 3000u);
  EXPECT_TRUE(IsTimeoutError(d.status)) << d.status;

  Request big = Get(server.URL() + "/big");
  // The pieces make 100000 bytes, five times this limit. The request still succeeds, as a chunked
  // answer gives no length up front, and the error comes from a read.
  big.max_body_size = 20000;
  absl::StatusOr<StreamedResponse> bounded = cli->DoStream(big);
  ASSERT_TRUE(bounded.ok()) << bounded.status();
  Drained over = Drain(*bounded->body);
  // Only an upper bound is checked: how many bytes are handed over before the limit strikes is
  // left open.
  EXPECT_LE(over.bytes.size(), 20000u);
  EXPECT_TRUE(absl::IsOutOfRange(over.status)) << over.status;
}

TEST(ClientStream, OverTLSThroughAProxyTunnel) {
  base::TestTempDir dir;
  testing::TestCert cert = testing::MakeTestCert(dir.path().string());
  StandInServer server(&cert);
  server.Script("/m", {ScriptedReply{.chunked = true, .body_stream = Pieces(200, 5000)}});
  testing::ConnectProxy proxy(absl::StrCat("127.0.0.1:", server.port()));
  Options o = NewOptions();
  o.ProxyURL = *web::ParseURL(proxy.URL());
  // Makes the test certificate a trusted root, so the handshake inside the tunnel can succeed with
  // verification on.
  o.TLSClientConfig = TLSSettings{.root_ca_pems = {cert.cert_pem}};
  auto cli = Cli(&o);
  absl::StatusOr<StreamedResponse> res =
      cli->DoStream(Get(absl::StrCat("https://localhost:", server.port(), "/m")));
  ASSERT_TRUE(res.ok()) << res.status();
  Drained d = Drain(*res->body);
  ASSERT_TRUE(d.status.ok()) << d.status;
  EXPECT_TRUE(d.bytes == Expected(200, 5000)) << d.bytes.size();
  // The proxy records CONNECT requests, so a count of 1 proves that the exchange went through it
  // and used a single tunnel.
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST(ClientStream, RedirectsAreFollowedAndOtherTransportsServeTheWholeBody) {
  StandInServer server;
  server.Script("/old", {ScriptedReply{.status = 302, .headers = {{"Location", "/new"}}}});
  server.Script("/new", {ScriptedReply{.body = "moved here"}});
  absl::StatusOr<StreamedResponse> res = Cli(nullptr)->DoStream(Get(server.URL() + "/old"));
  ASSERT_TRUE(res.ok()) << res.status();
  // The body is that of the redirect's target, so the 302 answer itself was not handed out.
  EXPECT_EQ(Drain(*res->body).bytes, "moved here");

  Options null_options = NewOptions();
  null_options.NullTransport = true;
  // No reply is scripted for this path: the 200 and the empty body come from the null transport,
  // which shows that DoStream also works over a transport that returns whole responses.
  absl::StatusOr<StreamedResponse> null = Cli(&null_options)->DoStream(Get(server.URL() + "/x"));
  ASSERT_TRUE(null.ok()) << null.status();
  EXPECT_EQ(null->status_code, 200);
  EXPECT_EQ(Drain(*null->body).bytes, "");
}

}  // namespace
}  // namespace qv::net
