// The server and its lifecycle on real sockets: loopback TCP, unix sockets
// and TLS, with a raw socket client and curl.
#include "httpapi/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "absl/time/clock.h"
#include "base/sem.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/lifecycle.h"
#include "httpapi/loopback_client.h"
#include "httpapi/route_registry.h"
#include "httpapi/serve_loopback.h"
#include "httpapi/setup_router.h"

namespace qv::httpapi {
namespace {

int Connect(int port) { return ConnectLoopback(port); }

// The assertion returns only from this helper, not from the calling test, so after a failed write
// the test runs on and fails again at its next check of the reply.
void Send(int fd, std::string_view s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size()));
}

// Reads until `stop` appears, the peer closes or `wait_ms` passes without data.
std::string ReadUntil(int fd, std::string_view stop = "", int wait_ms = 5000) {
  std::string out;
  char buf[4096];
  // With an empty `stop` only the peer's close, an error or silence ends the loop, so such a call
  // collects the whole of what the server sends.
  while (stop.empty() || out.find(stop) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The wait starts anew for every read. A timeout hands back what has arrived so far, so that
    // the caller's check fails with the partial text in its message rather than hanging.
    if (::poll(&p, 1, wait_ms) != 1) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads up to the server's close, so a request that leaves the connection open costs the full five
// seconds of silence. The marker for a failed connect lets LifecycleTest tell a closed port from
// an empty reply.
std::string Exchange(int port, std::string_view request) {
  int fd = Connect(port);
  if (fd < 0) return "<no connection>";
  Send(fd, request);
  std::string out = ReadUntil(fd);
  ::close(fd);
  return out;
}

std::string Get(int port, std::string_view path) {
  return Exchange(port, "GET " + std::string(path) +
                            " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

std::string Curl(const std::string& args) {
  std::string out;
  // The error output is folded into the result, so a curl failure shows up in the text of the
  // failed check. The arguments pass through a shell, which makes quoting the caller's task.
  FILE* p = ::popen(("curl -s -S --max-time 20 " + args + " 2>&1").c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A port that was free a moment ago, below the ephemeral range so that no
// other process is handed it by the kernel once the test frees it.
int FreePort() {
  // Starting from the process id spreads test processes that run side by side: process 12345
  // begins at 20000 + 5345 = 25345.
  for (int port = 20000 + ::getpid() % 7000; port < 32000; ++port) {
    // The listener is a temporary that is gone once the condition is evaluated, so the port is
    // free again when it is returned.
    if (InitListener("127.0.0.1:" + std::to_string(port)).ok()) return port;
  }
  return 0;
}

// A server on an ephemeral loopback port, serving in a thread of its own.
class ServerFixture : public ::testing::Test {
 protected:
  // The registered routes outlive a single test, so they are cleared first. Routes have to be
  // registered before Start, because SetupRouter mounts the registry's content at that moment.
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
    RegisterEchoRoute();
    // Reports that it is running and then blocks, which lets a test keep one request active for as
    // long as it needs.
    RegHTTPRoute("GET", "/slow", [this](Context&, const Extras&) {
      slow_started_.Close();
      release_.Wait();
      return ApiResult::Ok(web::Content::Bytes("late"));
    });
  }
  void TearDown() override {
    // The order matters: a /slow handler still waiting has to be let go before Shutdown can drain,
    // and the serving thread has to be joined before the server it uses is destroyed.
    release_.Close();
    // The null check and joinable() make a second call harmless.
    // KeepAliveConnectionsGetTheIdleLimit depends on that, as it tears down after each row and the
    // test framework does so once more.
    if (server_) server_->Shutdown(absl::Seconds(5));
    if (serving_.joinable()) serving_.join();
    server_.reset();
    CleanHTTPHandler();
  }

  void Start(APIOptions api = {}) {
    HttpServerConf conf;
    conf.api = api;
    // SetupRouter has finished before the Server is constructed from conf.api, so the server sees
    // the settings with any paths that were added to public_apis.
    server_ = std::make_unique<Server>(SetupRouter(&conf), conf.api);
    absl::StatusOr<int> port = ServeOnLoopback(*server_, &serving_);
    ASSERT_TRUE(port.ok()) << port.status();
    port_ = *port;
  }

  std::unique_ptr<Server> server_;
  std::thread serving_;
  int port_ = 0;
  // Handshake with /slow: the handler closes the first once it runs and waits on the second, which
  // GracefulStopWaitsForActiveRequests closes and TearDown closes again.
  base::Sem slow_started_, release_;
};

TEST_F(ServerFixture, RepliesWithHeadersOverKeepAlive) {
  Start();
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  // Two rounds on one descriptor: the second reply can only come if the server kept the connection
  // open after the first.
  for (int i = 0; i < 2; ++i) {
    Send(fd, "GET /v1/ping HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The connection stays open, so the read has to stop on text: the two braces that close the
    // inner object and the envelope around it.
    std::string reply = ReadUntil(fd, "}}");
    EXPECT_NE(reply.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("X-Quorvel: 1.92.0/not-set\r\n"), std::string::npos);
    EXPECT_NE(reply.find("{\"content\":{\"version\":\"1.92.0\""), std::string::npos);
  }
  ::close(fd);
  std::string bytes = Exchange(port_,
                               "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
                               "Connection: close\r\n\r\nabc");
  EXPECT_NE(bytes.find("\r\n\r\nabc"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("\r\nContent-Type:"), std::string::npos) << "byte replies carry no type";
  // "%zz" is no hex escape and makes the request malformed, while "%70" decodes to "p", so the
  // next path reaches the ping route.
  EXPECT_NE(Get(port_, "/v1/%zz").find("HTTP/1.1 400"), std::string::npos);
  EXPECT_NE(Get(port_, "/v1/%70ing").find("HTTP/1.1 200"), std::string::npos);
}

// A connection's time limit follows its state: the first request's header
// limit gives way to the idle limit once a reply is out, whether that one is
// longer or shorter.
TEST_F(ServerFixture, KeepAliveConnectionsGetTheIdleLimit) {
  struct Row {
    const char* name;
    absl::Duration header_timeout, idle_timeout, pause;
    bool answered;
  };
  // In the first row the pause of 1.8 s is past the header limit of 1 s but within the idle limit
  // of 4 s, so an answer proves the header limit was dropped. In the second, 2.2 s is past the
  // idle limit of 1 s but within the header limit of 4 s, so an answer would mean the old limit
  // still held.
  const Row rows[] = {
      {"idle limit longer than the header's", absl::Seconds(1), absl::Seconds(4),
       absl::Milliseconds(1800), true},
      {"idle limit shorter than the header's", absl::Seconds(4), absl::Seconds(1),
       absl::Milliseconds(2200), false},
  };
  const std::string ping = "GET /v1/ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    APIOptions api;
    api.read_header_timeout = row.header_timeout;
    api.idle_timeout = row.idle_timeout;
    Start(api);
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    Send(fd, ping);
    EXPECT_NE(ReadUntil(fd, "}}").find("HTTP/1.1 200 OK"), std::string::npos);
    absl::SleepFor(row.pause);
    // The server may have closed by now, and a plain write could then raise SIGPIPE and kill the
    // test process. A send can also succeed locally after the peer's close, so the verdict rests
    // on the reply, not on this result.
    const bool sent = ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == ssize_t(ping.size());
    const std::string second = sent ? ReadUntil(fd, "}}") : "";
    EXPECT_EQ(second.find("HTTP/1.1 200 OK") != std::string::npos, row.answered) << second;
    ::close(fd);
    // Each row needs a server with its own limits, so this one is shut down and joined before
    // Start assigns the next to the same members.
    TearDown();
  }
}

TEST_F(ServerFixture, BodyLimitAndExpectContinue) {
  APIOptions api;
  api.max_body_bytes = 16;
  Start(api);
  // Announces 100 bytes against a limit of 16 and sends none of them, so the refusal has to come
  // from the header alone.
  std::string big =
      Exchange(port_, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  EXPECT_NE(big.find("HTTP/1.1 413"), std::string::npos) << big;
  EXPECT_NE(big.find(R"("message":"request body too large")"), std::string::npos);
  EXPECT_NE(big.find("X-Content-Type-Options: nosniff"), std::string::npos);
  EXPECT_NE(big.find("X-Quorvel: 1.92.0/not-set"), std::string::npos);
  // The chunk size is hexadecimal: 20 means 32 bytes, twice the limit. No length is announced, so
  // the excess shows only while the body is being read.
  std::string chunked = Exchange(port_,
                                 "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                                 "\r\n20\r\n0123456789abcdef0123456789abcdef\r\n0\r\n\r\n");
  EXPECT_NE(chunked.find("HTTP/1.1 413"), std::string::npos) << chunked;

  // The 100 comes before the client sends its body.
  int fd = Connect(port_);
  Send(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // Compared as a whole, so that a final reply sent ahead of the body would fail the check.
  EXPECT_EQ(ReadUntil(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(fd, "hello");
  EXPECT_NE(ReadUntil(fd, "hello").find("200 OK"), std::string::npos);
  ::close(fd);

  // curl waits up to its expect timeout for the 100; --expect100-timeout 30
  // would stall the run if the server did not answer.
  std::string out = Curl(
      "--expect100-timeout 30 -H 'Expect: 100-continue' --data-binary 0123456 "
      "http://127.0.0.1:" +
      std::to_string(port_) + "/echo");
  // curl prints the body only. Its total limit of 20 s in Curl() is shorter than the 30 s expect
  // wait, so without the 100 the output would be an error text instead.
  EXPECT_EQ(out, "0123456");
}

TEST_F(ServerFixture, GracefulStopWaitsForActiveRequests) {
  Start();
  int idle = Connect(port_);
  Send(idle, "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n");
  // Once the reply has been read the connection is kept alive with nothing in progress, the state
  // that Shutdown is expected to close at once.
  ReadUntil(idle, "}}");
  std::string slow_reply;
  std::thread slow([&] { slow_reply = Get(port_, "/slow"); });
  // Without this wait Shutdown could run before the request reaches its handler and find nothing
  // to wait for.
  slow_started_.Wait();
  // The handler is still held when the 200 ms run out, hence false. The checks below show that the
  // listener and the idle connection are closed all the same.
  EXPECT_FALSE(server_->Shutdown(absl::Milliseconds(200)));
  EXPECT_EQ(ReadUntil(idle), "") << "the idle keep-alive connection is closed";
  EXPECT_EQ(Connect(port_), -1) << "the listener is closed";
  // Lets the handler finish. Its client still gets the full reply, although the first Shutdown
  // gave up waiting. The join comes before slow_reply is read, since the other thread writes it.
  release_.Close();
  slow.join();
  EXPECT_NE(slow_reply.find("200 OK"), std::string::npos);
  EXPECT_NE(slow_reply.find("late"), std::string::npos);
  EXPECT_TRUE(server_->Shutdown(absl::Seconds(5)));
  ::close(idle);
}

TEST(ListenerTest, AddressesAndSocketFiles) {
  EXPECT_FALSE(InitListener(":9529").ok());
  auto named = InitListener("example.com:9529");
  ASSERT_FALSE(named.ok());
  // Host names other than localhost are not resolved, and the message is pinned word for word.
  EXPECT_EQ(std::string(named.status().message()),
            "parse listen address: address example.com:9529: invalid IP \"example.com\"");
  // Port 0 lets the kernel choose, and Port() reports the choice.
  auto v4 = InitListener("localhost:0");
  ASSERT_TRUE(v4.ok());
  EXPECT_TRUE(PortInUse("127.0.0.1:" + std::to_string(v4->Port())));
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockname(v4->fd(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK) << "localhost binds loopback only";
  EXPECT_FALSE(PortInUse("/some/socket"));

  base::TestTempDir dir;
  std::string file = dir.At("plain");
  std::ofstream(file) << "x";
  // A path that holds a regular file has to be refused, since only a leftover socket may be
  // replaced.
  auto refused = InitUnixListener(file, 0660);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(std::string(refused.status().message()).find("reuse " + file + " faild: file mode"),
            std::string::npos);
  EXPECT_FALSE(InitUnixListener("relative.sock", 0660).ok());

  std::string sock = dir.At("run/qv.sock");
  { ASSERT_TRUE(InitUnixListener(sock, 0660).ok()); }  // leaves a stale socket behind
  // Given a path instead of host:port, InitListener opens a unix socket, and here it has to
  // replace the stale one.
  auto again = InitListener(sock, 0660);
  ASSERT_TRUE(again.ok()) << again.status();
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare with the mode that was
  // asked for.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(LifecycleTest, UnixSocketBusyPortReloadAndRestart) {
  RegisterAPIMetrics();
  CleanHTTPHandler();
  base::TestTempDir dir;
  base::Sem exit;
  const int port = FreePort();
  // Occupies the port, so that the TCP side of HTTPStart cannot bind until the test lets go of it.
  auto blocker = InitListener("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(blocker.ok());

  HttpServerConf conf;
  conf.api.listen = "127.0.0.1:" + std::to_string(port);
  conf.api.listen_socket = dir.At("qv.sock");
  // Two tokens, because only the first is accepted by /restart: the second gets a 403 below.
  conf.gateway_tokens = [] { return std::vector<std::string>{"tkn_first", "tkn_second"}; };
  std::atomic<int> reloads{0};
  SetReloadHooks({.run_inputs = [&] {
    ++reloads;
    return absl::OkStatus();
  }});
  // The thread uses `conf` and `exit` by reference, so both are declared before it and it is
  // joined before they go out of scope.
  std::thread start([&] { HTTPStart(conf, &exit); });

  // Served on the unix socket while the TCP port is taken; the peer "@" is
  // loopback for the white list.
  const std::string uds = "--unix-socket " + conf.api.listen_socket + " http://x/v1/ping";
  std::string out;
  for (int i = 0; i < 100 && out.find("content") == std::string::npos; ++i) {
    out = Curl(uds);
    if (out.find("content") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(out.find(R"({"content":{"version":"1.92.0")"), std::string::npos) << out;

  *blocker = Listener();  // frees the port: the TCP task binds within a retry
  // `out` still holds curl's output, a bare body without a status line, so the loop runs at least
  // once and its success comes from TCP.
  for (int i = 0; i < 100 && out.find("200 OK") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = Get(port, "/v1/ping");
  }
  EXPECT_NE(out.find("200 OK"), std::string::npos) << out;

  // The restart answers first, then reloads; the new server serves again.
  EXPECT_NE(Get(port, "/restart?token=tkn_second").find("403"), std::string::npos);
  std::string restart = Get(port, "/restart?token=tkn_first");
  EXPECT_NE(restart.find("HTTP/1.1 200 OK"), std::string::npos) << restart;
  // The reload follows the reply, so its hook is waited for, up to 200 × 20 ms = 4 s.
  for (int i = 0; i < 200 && reloads == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Exactly one: the request with the refused token must not have started a reload.
  EXPECT_EQ(reloads, 1);
  // Still holding the restart's earlier polling result, `out` would satisfy the loop's condition
  // and skip it.
  out.clear();
  for (int i = 0; i < 100 && out.find("200 OK") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = Get(port, "/v1/ntp");
  }
  EXPECT_NE(out.find("timestamp_sec"), std::string::npos) << out;

  exit.Close();
  start.join();
  WaitHTTPServers();
  EXPECT_EQ(Get(port, "/v1/ping"), "<no connection>");
  // The hook refers to the local `reloads`, so it has to be removed before the test returns.
  SetReloadHooks({});
  CleanHTTPHandler();
}

// The steps run in order in the caller's task; the first that fails ends the
// reload with its error, and a deadline passed between steps with "reload
// timeout", the steps after it not run.
TEST(LifecycleTest, ReloadStepsRunInOrderAndTheFirstFailureEndsIt) {
  std::vector<std::string> ran;
  absl::Status fail_at_main = absl::OkStatus();
  absl::Duration check_takes = absl::ZeroDuration();
  auto step = [&](std::string name, absl::Status* result = nullptr) {
    // The name is copied, as the parameter is gone by the time the hook runs. The status is
    // reached through a pointer and read at each call, so changing fail_at_main later takes effect
    // without setting the hooks again.
    return [&ran, &check_takes, name, result]() -> absl::Status {
      ran.push_back(name);
      if (name == "check") absl::SleepFor(check_takes);
      return result ? *result : absl::OkStatus();
    };
  };
  SetReloadHooks({.check_input_cfg = step("check"),
                  .reload_main_config = step("main", &fail_at_main),
                  .stop_inputs = step("stop"),
                  .reload_input_config = step("load"),
                  .load_pipelines = step("scripts"),
                  .run_inputs = step("run"),
                  .package_routes = [&] { ran.push_back("routes"); }});
  EXPECT_TRUE(ReloadQuorvel(absl::Now() + absl::Minutes(1)).ok());
  // The routes step runs between the scripts and the inputs, although the hooks above name it
  // last.
  EXPECT_EQ(ran, (std::vector<std::string>{"check", "main", "stop", "load", "scripts", "routes",
                                           "run"}));

  ran.clear();
  fail_at_main = absl::InvalidArgumentError("quorvel.conf: line 3");
  EXPECT_EQ(ReloadQuorvel(absl::Now() + absl::Minutes(1)), fail_at_main);
  EXPECT_EQ(ran, (std::vector<std::string>{"check", "main"}));

  ran.clear();
  check_takes = absl::Milliseconds(50);
  // The check step sleeps 50 ms against a deadline of 10 ms. It is not interrupted, and the
  // timeout wins over the error that the main step would still return.
  absl::Status late = ReloadQuorvel(absl::Now() + absl::Milliseconds(10));
  EXPECT_EQ(late.message(), "reload timeout");
  EXPECT_EQ(ran, std::vector<std::string>{"check"});
  SetReloadHooks({});
  WaitHTTPServers();
}

TEST(TLSTest, ServesTLSAndNeverFallsBackToPlain) {
  RegisterAPIMetrics();
  CleanHTTPHandler();
  RegisterEchoRoute();
  base::TestTempDir dir;
  const std::string cert = dir.At("c.pem"), key = dir.At("k.pem");
  // The key is written without a passphrase (-nodes), so the server can load it unattended. The
  // test needs the openssl program.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                         "-keyout " +
                         key + " -out " + cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  HttpServerConf conf;
  Server server(SetupRouter(&conf), conf.api);

  auto broken = InitListener("127.0.0.1:0");
  const int broken_port = broken->Port();
  EXPECT_FALSE(server.ServeTLS(*broken, dir.At("missing.pem"), key).ok());
  ASSERT_GE(broken->fd(), 0) << "the listener stays with the caller";
  // The connect succeeds although nothing accepts, because the kernel completes it from the listen
  // backlog. What is tested is the silence that follows.
  int fd = Connect(broken_port);
  Send(fd, "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n");
  // Silence is the expected outcome and the wait is always spent in full, hence 300 ms instead of
  // the default 5 s.
  EXPECT_EQ(ReadUntil(fd, "", 300), "") << "nothing is served without TLS";
  ::close(fd);

  auto good = InitListener("127.0.0.1:0");
  const int port = good->Port();
  // The call blocks until Shutdown and then has to report a closed server. It is the same Server
  // whose first attempt failed on the missing certificate.
  std::thread serving([&] { EXPECT_TRUE(IsServerClosed(server.ServeTLS(*good, cert, key))); });
  std::string out;
  for (int i = 0; i < 50 && out.find("content") == std::string::npos; ++i) {
    out = Curl("-k https://127.0.0.1:" + std::to_string(port) + "/v1/ping");
  }
  EXPECT_NE(out.find(R"({"content":{"version":"1.92.0")"), std::string::npos) << out;

  // A body that comes in many reads after the interim 100, and a reply of
  // many records (the whole of it, not only its header), twice over one
  // kept-alive connection.
  std::string body(200 << 10, ' ');
  // The cycle of 26 letters does not divide the usual buffer sizes, so lost or swapped pieces
  // show: dropping 16384 bytes shifts the letters after them by 4.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string body_file = dir.At("body");
  std::ofstream(body_file, std::ios::binary) << body;
  const std::string echo = "https://127.0.0.1:" + std::to_string(port) + "/echo";
  out = Curl("-k --expect100-timeout 30 -H 'Expect: 100-continue' --data-binary @" + body_file +
             " " + echo + " " + echo);
  // Not EXPECT_EQ, which would print both texts of 409600 bytes on a failure.
  EXPECT_TRUE(out == body + body) << out.size() << " bytes: " << out.substr(0, 200);
  EXPECT_TRUE(server.Shutdown(absl::Seconds(5)));
  serving.join();
  CleanHTTPHandler();
}

}  // namespace
}  // namespace qv::httpapi
