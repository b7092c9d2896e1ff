/*
 * Drives Client and DialWebsocket against servers on the loopback interface. Most client tests
 * build options, start a client whose heartbeat wait is replaced, and check what the server
 * received: descriptor header, pings, text frames. The replaced wait lets a test step the dialling
 * and pinging, and a recorded period marks the end of a heartbeat cycle. Whatever the client's
 * callbacks capture is declared before the client, so it is still alive when the client's
 * destructor joins the threads. The last tests call DialWebsocket directly for refused upgrades,
 * certificates and proxies.
 */
#include "zcx/client.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <thread>

#include "base/chan.h"
#include "base/test_temp_dir.h"
#include "net/testing/connect_proxy.h"
#include "net/testing/stand_in_server.h"
#include "base/test_log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "zcx/testing/ws_server.h"
#include "zcx/ws_conn.h"

namespace qv::zcx {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Expected answer to a request with id 7 whose action has no handler. The id comes from the
// request, so a test that compares with this text must send id 7.
constexpr const char* kInvalidActionReply =
    R"({"MessageType":1,"id":7,"action":"no_such_action","data":{"success":false,"content":null,"errorCode":"invalid.action","code":500,"message":"action failed"}})";

// Client lines go to memory, not to the test's output.
std::shared_ptr<base::Logger> Quiet() {
  auto log = std::make_shared<base::Logger>("zcx_websocket");
  log->SetSugar(base::CaptureHandle(std::make_shared<base::CaptureWriter>(), base::LogLevel::kFatal,
                                    "zcx_websocket"));
  return log;
}

// WorkspaceUUID and ConnID must be filled, or NewClient refuses the descriptor. HostName comes
// back in the echo_action reply, which shows that the handler was given this descriptor.
Quorvel Descriptor() {
  Quorvel q;
  q.HostName = "h1";
  q.WorkspaceUUID = "wksp_1";
  q.ConnID = "c1";
  q.Version = "1.92.0";
  return q;
}

// A heartbeat that ticks only when the test says so (or, with `auto_tick`,
// keeps ticking), recording each period it was asked to wait.
struct SteppedHeartbeat {
  base::Chan<std::chrono::nanoseconds> periods{100000};
  base::Chan<bool> ticks{100000};

  // The returned function holds this object by address, so the SteppedHeartbeat must outlive the
  // client. It runs on the heartbeat thread: the period is recorded first, then the call blocks
  // until the test ticks.
  HeartbeatWait Wait() {
    return [this](std::chrono::nanoseconds period, const base::Sem& closed) {
      periods.TrySend(period);
      // No value, as when the client is stopped during the wait, counts as false. That is the same
      // answer End gives, and it ends the heartbeat.
      return ticks.Recv(closed).value_or(false);
    };
  }
  void Tick() { ticks.TrySend(true); }
  void End() { ticks.TrySend(false); }
};

std::vector<ClientOption> Options(const std::string& url, SteppedHeartbeat* hb,
                                  ActionHandlerMap actions = {}) {
  return {WithWebsocketAddress(url), WithQuorvel(Descriptor()), WithHeartbeatWait(hb->Wait()),
          WithActionHandlerMap(std::move(actions))};
}

// Returns a running client. Dropping the last reference stops it and joins its threads, so most
// tests need no explicit Stop.
std::shared_ptr<Client> Started(std::vector<ClientOption> opts) {
  opts.insert(opts.begin(), WithLogger(Quiet()));
  absl::StatusOr<std::shared_ptr<Client>> c = NewClient(opts);
  EXPECT_TRUE(c.ok()) << c.status();
  (*c)->Start();
  return *c;
}

TEST(NewClientTest, RefusesMissingAddressOrDescriptor) {
  Quorvel no_workspace = Descriptor();
  no_workspace.WorkspaceUUID = "";
  Quorvel no_conn = Descriptor();
  no_conn.ConnID = "";
  // The case without options breaks both preconditions at once; getting the address message there
  // pins the order of the two checks.
  struct Case {
    const char* name;
    std::vector<ClientOption> opts;
    const char* want;
  } cases[] = {
      {"no address", {WithQuorvel(Descriptor())}, "websocket address is empty"},
      {"address tested first", {}, "websocket address is empty"},
      {"no descriptor", {WithWebsocketAddress("ws://127.0.0.1:1/ws")},
       "quorvel is nil, or workspace uuid or conn id is empty"},
      {"no workspace", {WithWebsocketAddress("ws://127.0.0.1:1/ws"), WithQuorvel(no_workspace)},
       "quorvel is nil, or workspace uuid or conn id is empty"},
      {"no conn id", {WithWebsocketAddress("ws://127.0.0.1:1/ws"), WithQuorvel(no_conn)},
       "quorvel is nil, or workspace uuid or conn id is empty"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::shared_ptr<Client>> got = NewClient(c.opts);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.status().message(), c.want) << c.name;
  }
}

TEST(ClientTest, ConnectsOnFirstCycleWithDescriptorHeaderAndPings) {
  testing::WsTestServer server;
  SteppedHeartbeat hb;
  std::atomic<int> initialized{0};
  auto opts = Options(server.URL(), &hb);
  opts.push_back(WithOnInitialized([&](Client&) { ++initialized; }));
  absl::StatusOr<std::shared_ptr<Client>> client = NewClient(opts);
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(server.NextHeader(50ms).has_value());  // NewClient does not dial
  (*client)->Start();
  std::optional<std::string> header = server.NextHeader();
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, Descriptor().Bytes());
  // The wait comes after the cycle's work, so receiving a period means that the first dial and its
  // on_initialized callback are over. The counter can therefore be read right away. With no
  // failures the period is the default interval, 10 s × ⌊log2(0 + 2)⌋ = 10 s.
  ASSERT_EQ(hb.periods.RecvFor(10s), std::chrono::nanoseconds(10s));
  EXPECT_EQ(initialized.load(), 1);
  hb.Tick();  // the second cycle pings the live connection
  ASSERT_TRUE(hb.periods.RecvFor(10s).has_value());
  // The second period only tells that the client has sent its ping; the server counts it on its
  // own side a little later. Hence the polling, up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && server.Pings() == 0; ++i) std::this_thread::sleep_for(10ms);
  // Exactly one, because a single tick was given and the heartbeat now blocks in its third cycle's
  // wait. One accepted connection shows that a good ping does not dial again.
  EXPECT_EQ(server.Pings(), 1);
  EXPECT_EQ(server.Accepted(), 1);
}

TEST(ClientTest, AnswersActionsAndDropsWhatIsNotAMessage) {
  testing::WsTestServer server;
  SteppedHeartbeat hb;
  ActionHandlerMap actions;
  // Joins one piece from each input of the handler: query, body and descriptor. For v = 1, body b
  // and host h1 the content is "1/b/h1".
  actions["echo_action"] = GetActionHandler(
      "echo_action", [](Client&, ZCXResponse& reply, const ActionData& data, const Quorvel& q) {
        reply.SetSuccess(JSONText(data.FirstQuery("v") + "/" + data.Body + "/" + q.HostName));
      });
  // This entry and the next one are raw table entries, without the GetActionHandler wrapper, so
  // they send nothing themselves. The error reply the test expects has to come from the client.
  actions["failing_action"] = [](Client&, int64_t, std::string_view) {
    return absl::InternalError("boom");
  };
  // An exception must be turned into the same reply as a returned error; if it left the reader
  // thread, the process would terminate.
  actions["throwing_action"] = [](Client&, int64_t, std::string_view) -> absl::Status {
    throw std::runtime_error("bad");
  };
  auto client = Started(Options(server.URL(), &hb, actions));
  ASSERT_TRUE(server.NextHeader().has_value());

  struct Case {
    const char* name;
    std::string frame;
    bool text;
    const char* reply;  // nullptr: no reply
  } cases[] = {
      {"binary frame", R"({"id":7,"action":"no_such_action"})", false, nullptr},
      {"not JSON", "hello", true, nullptr},
      {"unknown action", R"({"MessageType":1,"id":7,"action":"no_such_action","data":null})", true,
       kInvalidActionReply},
      {"wrapped handler",
       R"({"MessageType":1,"id":9,"action":"echo_action","data":{"body":"b","query":{"v":["1"]}}})",
       true,
       R"({"MessageType":1,"id":9,"action":"echo_action","data":{"success":true,"content":"1/b/h1","errorCode":"","code":200,"message":""}})"},
      {"data is a JSON text", R"({"MessageType":1,"id":3,"action":"echo_action","data":"x"})", true,
       R"({"MessageType":1,"id":3,"action":"echo_action","data":{"success":false,"content":null,"errorCode":"invalid.action","code":500,"message":"action failed"}})"},
      {"failing handler", R"({"id":4,"action":"failing_action"})", true,
       R"({"MessageType":1,"id":4,"action":"failing_action","data":{"success":false,"content":null,"errorCode":"invalid.action","code":500,"message":"action failed"}})"},
      {"throwing handler", R"({"id":5,"action":"throwing_action"})", true,
       R"({"MessageType":1,"id":5,"action":"throwing_action","data":{"success":false,"content":null,"errorCode":"invalid.action","code":500,"message":"action failed"}})"},
  };
  // Requests that omit MessageType still expect 1 in the reply, and each reply repeats the id of
  // its request. In the JSON text case the message itself decodes, but its data "x" is not an
  // object, so the wrapper fails before the echo handler runs.
  for (const Case& c : cases) {
    server.Send(c.frame, c.text);
    // Handlers run one after another, so replies arrive in the order of the requests. A wrong
    // reply to a dropped frame would be read by the next case that expects one and fail there,
    // which saves waiting for silence here.
    if (c.reply == nullptr) continue;
    std::optional<Frame> got = server.NextFrame();
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_TRUE(got->text) << c.name;
    EXPECT_EQ(got->data, c.reply) << c.name;  // dropped frames drew nothing before it
  }
}

TEST(ClientTest, BackOffPeriodsFollowTheFailCount) {
  testing::WsTestServer server;
  server.StopListening();  // every dial is refused
  std::vector<std::chrono::nanoseconds> periods;
  base::Sem done;
  auto client = Started({WithWebsocketAddress(server.URL()), WithQuorvel(Descriptor()),
                         WithHeartbeatWait([&](std::chrono::nanoseconds p, const base::Sem&) {
                           // Only the heartbeat thread writes the vector, and the test reads it
                           // after client.reset() has joined that thread, so no lock is needed.
                           periods.push_back(p);
                           // Returning true at once skips the real wait, so 1002 dials run without
                           // sleeping. The last call releases the test and ends the heartbeat.
                           if (periods.size() < 1002) return true;
                           done.Close();
                           return false;
                         })});
  done.Wait();
  client.reset();
  ASSERT_EQ(periods.size(), 1002u);
  struct Case {
    int failures;
    std::chrono::seconds period;
  } cases[] = {{1, 10s}, {2, 20s}, {5, 20s}, {6, 30s}, {13, 30s}, {14, 40s}, {1000, 90s},
               {1001, 90s},
               // the 1001st failure set the count to 10: the next one is the 11th
               {1002, 30s}};
  for (const Case& c : cases) {
    // Entry n - 1 is the period asked for after the nth failed dial. For 6 failures it is 10 s ×
    // ⌊log2(8)⌋ = 30 s, for 5 it is 10 s × ⌊log2(7)⌋ = 20 s. The last case counts as failure 11:
    // ⌊log2(13)⌋ = 3, so 30 s.
    EXPECT_EQ(periods[c.failures - 1], std::chrono::nanoseconds(c.period)) << c.failures;
  }
}

TEST(ClientTest, PeriodStaysAfterAGoodDial) {
  testing::WsTestServer server;
  server.StopListening();
  std::vector<std::chrono::nanoseconds> periods;
  base::Sem done;
  auto client = Started({WithWebsocketAddress(server.URL()), WithQuorvel(Descriptor()),
                         WithHeartbeatWait([&](std::chrono::nanoseconds p, const base::Sem&) {
                           periods.push_back(p);
                           // The server comes back during the second wait, so two dials fail (10
                           // s, then 20 s), the third succeeds and the fourth cycle pings. The two
                           // cycles after the failures keep 20 s instead of falling back to 10 s.
                           if (periods.size() == 2) server.Listen();
                           if (periods.size() < 4) return true;
                           done.Close();
                           return false;
                         })});
  done.Wait();
  client.reset();
  EXPECT_EQ(server.Accepted(), 1);
  std::vector<std::chrono::nanoseconds> want = {10s, 20s, 20s, 20s};
  EXPECT_EQ(periods, want);
}

TEST(ClientTest, ReconnectsAfterTheServerRestarts) {
  testing::WsTestServer server;
  auto client = Started({WithWebsocketAddress(server.URL()), WithQuorvel(Descriptor()),
                         WithHeartbeatWait([](std::chrono::nanoseconds, const base::Sem& closed) {
                           // A short real wait: the lost connection is noticed by a ping within
                           // milliseconds, and stopping the client still cuts the sleep short.
                           return closed.SleepOrClose(5ms);
                         })});
  // Takes the first dial's header out of the queue, so that the next NextHeader can only be
  // satisfied by a second dial.
  ASSERT_TRUE(server.NextHeader().has_value());
  server.StopListening();
  server.Listen();
  ASSERT_TRUE(server.NextHeader().has_value());
  // The reader resumes on the new connection.
  for (int i = 0; i < 1000 && server.Accepted() < 2; ++i) std::this_thread::sleep_for(5ms);
  server.Send(R"({"MessageType":1,"id":7,"action":"no_such_action","data":null})");
  std::optional<Frame> reply = server.NextFrame();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->data, kInvalidActionReply);
}

TEST(ClientTest, SendMessageHandOver) {
  SteppedHeartbeat hb;
  // Not started: nobody takes the message.
  absl::StatusOr<std::shared_ptr<Client>> idle =
      NewClient({WithWebsocketAddress("ws://127.0.0.1:1/ws"), WithQuorvel(Descriptor()),
                 WithTimeout(20ms)});
  ASSERT_TRUE(idle.ok());
  // Without Start no sender thread exists, so the message stays untaken for the whole 20 ms. After
  // Stop the same call reports the stop instead of a timeout.
  EXPECT_EQ((*idle)->SendMessage({0, 0, "x", ""}).message(), "send message timeout");
  (*idle)->Stop();
  EXPECT_EQ((*idle)->SendMessage({0, 0, "x", ""}).message(), "websocket client stopped");

  // Started but without a connection: taken and dropped, no error.
  testing::WsTestServer server;
  server.StopListening();
  auto offline = Started(Options(server.URL(), &hb));
  // Success means only that the sender took the message, not that it reached a server.
  EXPECT_TRUE(offline->SendMessage({0, 0, "update_quorvel", ""}).ok());
}

TEST(ClientTest, NotificationsGoOutAsTextFrames) {
  testing::WsTestServer server;
  SteppedHeartbeat hb;
  auto client = Started(Options(server.URL(), &hb));
  ASSERT_TRUE(server.NextHeader().has_value());
  // The header alone is not enough: the server sees it before the client has finished its
  // handshake, and a message taken without a connection is silently dropped. The first period
  // comes after the connection is installed.
  ASSERT_TRUE(hb.periods.RecvFor(10s).has_value());  // the dial is done
  // Sent with MessageType 0, which goes out as 1. The data is already encoded JSON and must appear
  // in the frame as an object, not as a quoted string.
  ASSERT_TRUE(client->SendMessage({0, 0, "update_quorvel", R"({"body":"x","query":null})"}).ok());
  std::optional<Frame> got = server.NextFrame();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->text);
  EXPECT_EQ(got->data, R"({"MessageType":1,"id":0,"action":"update_quorvel","data":{"body":"x","query":null}})");
}

TEST(ClientTest, StopEndsADialThatHangs) {
  // A listener that never accepts: the TCP connect succeeds, the upgrade
  // request is never answered.
  boost::asio::io_context ioc;
  // Port 0 lets the system choose a free port, which is then read back for the URL.
  boost::asio::ip::tcp::acceptor mute(
      ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string url = "ws://127.0.0.1:" + std::to_string(mute.local_endpoint().port()) + "/ws";
  SteppedHeartbeat hb;
  auto client = Started(Options(url, &hb));
  std::this_thread::sleep_for(50ms);  // let the dial start
  const auto start = std::chrono::steady_clock::now();
  client.reset();  // Stop and join, long before the 45 s handshake limit
  // The bound is loose for slow machines but well below 45 s, so a stop that merely waited for the
  // handshake limit would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(DialWebsocketTest, RefusedUpgradeCarriesTheBody) {
  testing::WsTestServer server;
  server.RefuseUpgrades(403, "no such workspace");
  base::Sem stop;
  absl::StatusOr<std::shared_ptr<WsConn>> conn = DialWebsocket(server.URL(), {}, stop);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.status().message(), "request failed: no such workspace");

  // With the listener gone the failure comes before any HTTP exchange and has another prefix. Only
  // the prefix is compared, since the rest depends on the system's error text.
  server.StopListening();
  conn = DialWebsocket(server.URL(), {}, stop);
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(conn.status().message(), HasSubstr("dial failed: "));
}

}  // namespace
}  // namespace qv::zcx

namespace qv::zcx {
namespace {

TEST(DialWebsocketTest, WssVerifiesTheServerCertificate) {
  base::TestTempDir tmp;
  net::testing::TestCert cert = net::testing::MakeTestCert(tmp.path().string());
  net::testing::StandInServer tls(&cert);  // HTTPS, no websocket upgrade
  const std::string url = "wss://localhost:" + std::to_string(tls.port()) + "/ws";
  base::Sem stop;
  // No root is given, so the system's roots are used, and the test certificate is not among them.
  absl::StatusOr<std::shared_ptr<WsConn>> conn = DialWebsocket(url, {}, stop);
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(conn.status().message(), HasSubstr("failed to verify certificate"));

  DialOptions trusted;
  // The server's own certificate serves as the root here.
  trusted.root_ca_pem = cert.cert_pem;
  conn = DialWebsocket(url, trusted, stop);
  ASSERT_FALSE(conn.ok());  // the TLS handshake passes; the server refuses the upgrade
  EXPECT_THAT(conn.status().message(), HasSubstr("request failed: "));
  // One request for two dials: the first ended during the TLS handshake, before any upgrade
  // request was sent.
  EXPECT_EQ(tls.RequestCount(), 1u);
}

}  // namespace
}  // namespace qv::zcx

namespace qv::zcx {
namespace {

// The server listens on 127.0.0.1 only; the URL names 127.0.0.3, which the
// proxy alone maps to it.
TEST(DialWebsocketTest, ThroughTheEnvironmentsProxyUnlessNoProxyNamesTheHost) {
  testing::WsTestServer server;
  net::testing::ConnectProxy proxy("127.0.0.1:" + std::to_string(server.port()));
  const std::string url = "ws://127.0.0.3:" + std::to_string(server.port()) + "/ws";
  base::Sem stop;
  DialOptions opts{.header_name = "Zcx-Quorvel", .header_value = "{}"};
  opts.proxy = net::ProxyEnvironment{"http://u:p@" + proxy.URL().substr(7), "", ""};

  absl::StatusOr<std::shared_ptr<WsConn>> conn = DialWebsocket(url, opts, stop);
  ASSERT_TRUE(conn.ok()) << conn.status();
  EXPECT_EQ(server.NextHeader(5s).value_or("<none>"), "{}");
  ASSERT_TRUE((*conn)->Write("hello", true, 5s).ok());
  EXPECT_EQ(server.NextFrame(5s).value_or(Frame{true, "<none>"}).data, "hello");
  std::vector<net::testing::TunnelRequest> tunnels = proxy.Requests();
  ASSERT_EQ(tunnels.size(), 1u);
  // The tunnel names the host of the URL, so the client leaves reaching it to the proxy. The
  // credentials from the proxy URL arrive as a Basic header on the tunnel request.
  EXPECT_EQ(tunnels[0].target, "127.0.0.3:" + std::to_string(server.port()));
  EXPECT_EQ(net::HeaderValue(tunnels[0].headers, "Proxy-Authorization").value_or(""), "Basic dTpw");
  (*conn)->Close();

  // The entry follows a comma and a space, so the list must be matched with blanks ignored.
  opts.proxy->no_proxy = "localhost, 127.0.0.3";
  conn = DialWebsocket(url, opts, stop);
  ASSERT_FALSE(conn.ok());  // straight to 127.0.0.3, where nothing listens
  EXPECT_THAT(conn.status().message(), HasSubstr("dial failed: "));
  // Still the one tunnel from the first dial, so this dial did not touch the proxy.
  EXPECT_EQ(proxy.Requests().size(), 1u);

  // Emptied again, otherwise the dial would bypass the proxy and never meet the 407.
  opts.proxy->no_proxy = "";
  proxy.Refuse(407);
  conn = DialWebsocket(url, opts, stop);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.status().message(), "dial failed: proxy refused the tunnel: 407");
}

}  // namespace
}  // namespace qv::zcx
