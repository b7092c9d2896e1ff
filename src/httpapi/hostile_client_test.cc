// Hostile clients against the API server on real loopback sockets. A small
// raw-socket client puts the malformed bytes on the wire exactly as written;
// after every row the server must still answer a fresh /v1/ping. The soak
// case mixes hostile and normal clients and checks that descriptors and
// memory come back to their idle level.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "web/body_budget.h"
#include "base/resource_limit.h"
#include "base/sanitizers.h"
#include "base/sem.h"
#include "base/test_own_case.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/lifecycle.h"
#include "httpapi/listener.h"
#include "httpapi/loopback_client.h"
#include "httpapi/route_registry.h"
#include "httpapi/serve_loopback.h"
#include "httpapi/server.h"
#include "httpapi/setup_router.h"
#include "httpapi/zcx_routes.h"

namespace qv::httpapi {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kSecret[] = "s3cret-zcx";

std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator{}));
}

// What one exchange saw: the bytes received, whether the server closed the
// connection, and how much of the request went out before that.
struct Seen {
  std::string reply;
  bool closed = false;
  size_t sent = 0;
};

// Complete final responses at the start of `bytes` (every reply of the
// server carries a Content-Length).
int CompleteReplies(std::string_view bytes) {
  int n = 0;
  for (size_t at = 0;;) {
    size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string_view::npos) return n;
    std::string_view head = bytes.substr(at, end - at);
    size_t len = 0;
    if (size_t cl = head.find("Content-Length: "); cl != std::string_view::npos) {
      len = std::strtoul(std::string(head.substr(cl + 16, 20)).c_str(), nullptr, 10);
    }
    if (bytes.size() < end + 4 + len) return n;
    if (!head.starts_with("HTTP/1.1 100 ")) ++n;
    at = end + 4 + len;
  }
}

// Writes `request` and then `filler` repeated up to `filler_total` bytes,
// reading all the while (a server may answer before it has read everything);
// stops writing once an answer has come. Returns after `replies` complete
// replies (0: when the server closes), or when nothing came for ten seconds.
Seen Exchange(int fd, std::string_view request, std::string_view filler = "",
              size_t filler_total = 0, int replies = 1) {
  Seen seen;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const size_t total = request.size() + filler_total;
  std::string block;  // the filler repeated, so that it goes out in large writes
  while (!filler.empty() && block.size() < (64 << 10)) block.append(filler);
  auto next = [&](size_t at) -> std::string_view {
    if (at < request.size()) return request.substr(at);
    size_t f = (at - request.size()) % block.size();
    return std::string_view(block).substr(f, std::min(block.size() - f, total - at));
  };
  auto last = Clock::now();
  char buf[16384];
  while (replies == 0 || CompleteReplies(seen.reply) < replies) {
    const bool writing = seen.sent < total && seen.reply.empty();
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 50) < 0) break;
    if (p.revents & POLLIN) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        seen.closed = true;
        break;
      }
      seen.reply.append(buf, static_cast<size_t>(n));
      last = Clock::now();
    } else if (writing && (p.revents & POLLOUT)) {
      std::string_view chunk = next(seen.sent);
      ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n > 0) {
        seen.sent += static_cast<size_t>(n);
        last = Clock::now();
      }
    } else if (p.revents & (POLLERR | POLLHUP)) {
      seen.closed = true;
      break;
    }
    if (Clock::now() - last > std::chrono::seconds(10)) break;
  }
  return seen;
}

Seen ExchangeOnce(int port, std::string_view request, std::string_view filler = "",
                  size_t filler_total = 0, int replies = 1) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return {};
  Seen seen = Exchange(fd, request, filler, filler_total, replies);
  ::close(fd);
  return seen;
}

int Count(std::string_view hay, std::string_view needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

bool PingAnswers(int port) {
  Seen s = ExchangeOnce(port, "GET /v1/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  return s.reply.starts_with("HTTP/1.1 200 OK\r\n") &&
         s.reply.find("\"version\"") != std::string::npos;
}

std::string Post(std::string_view path, std::string_view headers, std::string_view body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Read time-outs short enough for clients that stall.
void SetTimeouts(APIOptions* api, absl::Duration d) {
  api->read_header_timeout = api->read_timeout = api->idle_timeout = d;
}

// Some cases run in a child process of this program (the one named test,
// with `append` added to the environment variables named), where they may
// change process-wide limits freely. True in that child.
bool InChild() { return std::getenv("QV_HOSTILE_CHILD") != nullptr; }

void RunInChild(const std::string& test,
                const std::vector<std::pair<std::string, std::string>>& append) {
  base::LeaveGtestShardToParent();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view var = *e;
    bool replaced = false;
    for (const auto& [name, value] : append) replaced |= var.starts_with(name + "=");
    if (!replaced) env.emplace_back(var);
  }
  for (const auto& [name, value] : append) {
    const char* old = std::getenv(name.c_str());
    env.push_back(name + "=" + (old && *old ? std::string(old) + ":" : "") + value);
  }
  env.push_back("QV_HOSTILE_CHILD=1");
  const std::string filter = "--gtest_filter=" + test;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>("hostile-child"), const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execve("/proc/self/exe", argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test << " in a child: " << status;
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
    RegisterEchoRoute();
    auto limit = std::make_shared<BodyLimit>();
    limit->bytes = 1500 << 10;
    limit->too_large = {.status = 413,
                        .content_type = "application/json",
                        .body = R"({"error":"limited body too large"})",
                        .has_body = true};
    RegHTTPHandler(
        "POST", "/limited", [](Context& c) { c.Write(200, "text/plain", "ok"); }, "limited", limit);
    confd_ = dir_.At("conf.d");
    std::filesystem::create_directories(confd_);
    std::ofstream(confd_ + "/quorvel.conf") << "name = \"main\"\n";
  }
  void TearDown() override {
    if (server_) server_->Shutdown(absl::Seconds(5));
    if (serving_.joinable()) serving_.join();
    server_.reset();
    CleanHTTPHandler();
  }

  void Start(const std::function<void(HttpServerConf&)>& tune = {}) {
    HttpServerConf conf;
    conf.install_dir = dir_.path().string();
    conf.zcx_secret = kSecret;
    conf.access_log = dir_.At("access.log");
    conf.api.max_header_bytes = 256 << 10;
    conf.api.max_body_bytes = 1 << 20;
    conf.api.max_body_bytes_total = 2 << 20;
    SetTimeouts(&conf.api, absl::Seconds(2));
    conf.api.allowed_cors_origins = {"*", "https://app.example"};
    if (tune) tune(conf);
    server_ = std::make_unique<Server>(SetupRouter(&conf), conf.api);
    auto l = InitListener("127.0.0.1:0");
    ASSERT_TRUE(l.ok()) << l.status();
    port_ = l->Port();
    listen_fd_ = l->fd();
    serving_ = std::thread(
        [this, l = std::move(*l)]() mutable { EXPECT_TRUE(IsServerClosed(server_->Serve(l))); });
  }

  std::string ZCX(std::string_view method, std::string_view target, std::string_view body = "") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" +
           std::string(kZCXSecretHeader) + ": " + kSecret +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  }

  base::TestTempDir dir_;
  std::string confd_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  int port_ = 0;
  int listen_fd_ = -1;  // owned by the server
};

// One malformed or abusive request per row: what the server must answer, and
// what must (not) have happened on disk.
TEST_F(HostileTest, EveryRowIsAnsweredAndThePingStillWorks) {
  Start();
  std::ofstream(confd_ + "/secret") << "token = \"tkn_secret\"\n";
  const std::string long_value(65536, 'a');
  const std::string long_name(70000, 'N');
  const std::string main_conf = confd_ + "/quorvel.conf";
  struct Row {
    std::string name;
    std::string request;
    std::string filler;  // repeated after the request up to filler_total bytes
    size_t filler_total = 0;
    std::string status;  // the status line the reply starts with
    std::function<void(const Seen&)> check = {};
    bool until_close = false;  // read on until the server closes
  };
  const Row rows[] = {
      // Fields of any length within the header limit are kept; past it 431.
      {"64 KiB header value", "GET /v1/ping HTTP/1.1\r\nHost: x\r\nX-A: " + long_value + "\r\n\r\n",
       "", 0, "HTTP/1.1 200 OK"},
      {"70 000 byte header name",
       "GET /v1/ping HTTP/1.1\r\nHost: x\r\n" + long_name + ": v\r\n\r\n", "", 0,
       "HTTP/1.1 200 OK"},
      {"header over the limit", "GET /v1/ping HTTP/1.1\r\nHost: x\r\nX-A: ", "a", 300 << 10,
       "HTTP/1.1 431"},
      {"many small headers over the limit", "GET /v1/ping HTTP/1.1\r\nHost: x\r\n", "X-B: c\r\n",
       400 << 10, "HTTP/1.1 431"},
      // A chunk line that never ends is cut off long before it is all read.
      {"endless chunk extension",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;ext=", "a",
       size_t{32} << 20, "HTTP/1.1 400",
       [](const Seen& s) { EXPECT_LT(s.sent, size_t{32} << 20) << "the whole line was read"; }},
      {"endless chunk size", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "0", size_t{32} << 20, "HTTP/1.1 400"},
      // A chunk line ending in a bare LF is refused at once, not after the
      // read time-out (408).
      {"bare LF after a chunk size",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\nabcd\r\n", "", 0,
       "HTTP/1.1 400"},
      {"bare LF after chunk data",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\n0\r\n\r\n",
       "", 0, "HTTP/1.1 400"},
      {"chunked body in pieces with CRLF lines",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n4;a=b\r\nabcd\r\n0\r\n\r\n",
       "", 0, "HTTP/1.1 200 OK"},
      // Framing a proxy could read otherwise is refused, and nothing behind it
      // is read as a second request.
      {"transfer coding gzip",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
       "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n",
       "", 0, "HTTP/1.1 400",
       [](const Seen& s) {
         EXPECT_EQ(Count(s.reply, "HTTP/1.1 "), 1) << s.reply;
         EXPECT_TRUE(s.closed);
       },
       true},
      {"chunked then identity",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "", 0, "HTTP/1.1 400"},
      {"xchunked with a length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\n"
       "hello",
       "", 0, "HTTP/1.1 400"},
      {"chunked with a length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "", 0, "HTTP/1.1 400"},
      {"two transfer-encoding fields",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "", 0, "HTTP/1.1 400"},
      {"chunked on HTTP/1.0",
       "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "", 0,
       "HTTP/1.1 400"},
      {"HTTP/1.1 without Host", "GET /v1/ping HTTP/1.1\r\n\r\n", "", 0, "HTTP/1.1 400"},
      {"two Host fields", "GET /v1/ping HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "", 0,
       "HTTP/1.1 400"},
      {"HTTP/1.0 without Host is fine", "GET /v1/ping HTTP/1.0\r\n\r\n", "", 0, "HTTP/1.1 200 OK"},
      {"garbage request line", "HELLO THERE\r\n\r\n", "", 0, "HTTP/1.1 400"},
      {"bad content length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", "", 0,
       "HTTP/1.1 400"},
      {"body over the limit", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n",
       "", 0, "HTTP/1.1 413"},
      // A route with a body limit of its own: over the server's bound but
      // under the route's is served; over the route's gets the route's reply.
      {"route limit above the server's", Post("/limited", "", std::string(1200 << 10, 'l')), "", 0,
       "HTTP/1.1 200 OK"},
      {"declared length over the route's limit",
       "POST /limited HTTP/1.1\r\nHost: x\r\nContent-Length: 1600000\r\n\r\n", "", 0,
       "HTTP/1.1 413",
       [](const Seen& s) {
         EXPECT_NE(s.reply.find(R"({"error":"limited body too large"})"), std::string::npos)
             << s.reply;
       }},
      {"chunked body over the route's limit",
       "POST /limited HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n180000\r\n", "l",
       size_t{1600} << 10, "HTTP/1.1 413",
       [](const Seen& s) {
         EXPECT_NE(s.reply.find("limited body too large"), std::string::npos) << s.reply;
       }},
      // Content codings are the routes' to decode or refuse: one that takes
      // its body as it stands gets the bytes sent.
      {"unknown content encoding", Post("/echo", "Content-Encoding: x-rot13\r\n", "uryyb"), "", 0,
       "HTTP/1.1 200 OK", [](const Seen& s) { EXPECT_TRUE(s.reply.ends_with("uryyb")) << s.reply; }},
      {"two content codings", Post("/echo", "Content-Encoding: gzip, br\r\n", "abc"), "", 0,
       "HTTP/1.1 200 OK"},
      {"known content encoding reaches the route", Post("/echo", "Content-Encoding: gzip\r\n", "z"),
       "", 0, "HTTP/1.1 200 OK"},
      // The system calls see the bytes the path check saw.
      {"NUL in a deleted path",
       ZCX("DELETE", "/v1/zcx/config", R"({"path":")" + main_conf + R"(\u0000.conf"})"), "", 0,
       "HTTP/1.1 200 OK",
       [&](const Seen& s) {
         EXPECT_NE(s.reply.find("params.invalid.path_invalid"), std::string::npos) << s.reply;
         EXPECT_TRUE(std::filesystem::exists(main_conf));
       }},
      {"NUL in a read path", ZCX("GET", "/v1/zcx/config?path=" + confd_ + "/secret%00.conf"), "", 0,
       "HTTP/1.1 200 OK",
       [](const Seen& s) {
         EXPECT_NE(s.reply.find("params.invalid.path_invalid"), std::string::npos) << s.reply;
         EXPECT_EQ(s.reply.find("tkn_secret"), std::string::npos);
       }},
      {"a read creates no directory", ZCX("GET", "/v1/zcx/config?path=" + confd_ + "/a/b/c/d.conf"),
       "", 0, "HTTP/1.1 200 OK",
       [&](const Seen& s) {
         EXPECT_NE(s.reply.find("\"success\":false"), std::string::npos) << s.reply;
         EXPECT_FALSE(std::filesystem::exists(confd_ + "/a"));
       }},
      {"a delete creates no directory",
       ZCX("DELETE", "/v1/zcx/config", R"({"path":")" + confd_ + R"(/x/y.conf"})"), "", 0,
       "HTTP/1.1 200 OK",
       [&](const Seen& s) {
         EXPECT_NE(s.reply.find("The file to be deleted is not existed!"), std::string::npos)
             << s.reply;
         EXPECT_FALSE(std::filesystem::exists(confd_ + "/x"));
       }},
      // A configured wildcard never comes with credentials; the answer
      // depends on the origin, so caches are told.
      {"wildcard origin without credentials", "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n", "", 0,
       "HTTP/1.1 200 OK",
       [](const Seen& s) {
         EXPECT_NE(s.reply.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos)
             << s.reply;
         EXPECT_EQ(s.reply.find("Access-Control-Allow-Credentials"), std::string::npos);
         EXPECT_NE(s.reply.find("Vary: Origin\r\n"), std::string::npos);
       }},
      {"listed origin with credentials",
       "GET /v1/ping HTTP/1.1\r\nHost: x\r\nOrigin: https://app.example\r\n\r\n", "", 0,
       "HTTP/1.1 200 OK",
       [](const Seen& s) {
         EXPECT_NE(s.reply.find("Access-Control-Allow-Credentials: true\r\n"), std::string::npos)
             << s.reply;
         EXPECT_NE(s.reply.find("Vary: Origin\r\n"), std::string::npos);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Seen seen =
        ExchangeOnce(port_, row.request, row.filler, row.filler_total, row.until_close ? 0 : 1);
    EXPECT_TRUE(seen.reply.starts_with(row.status + (row.status.size() == 12 ? " " : "")))
        << seen.reply.substr(0, 300);
    if (row.check) row.check(seen);
    EXPECT_TRUE(PingAnswers(port_)) << "the server stopped answering";
  }
}

// Bodies of all connections together stay under the process-wide bound:
// past it a request is answered 503 before its body is read, and the bodies
// already taken in are served whole.
TEST_F(HostileTest, BodiesOfAllConnectionsShareOneBound) {
  Start([](HttpServerConf& conf) { conf.api.read_timeout = absl::Seconds(20); });
  const std::string body(1 << 20, 'b');
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  int a = ConnectLoopback(port_), b = ConnectLoopback(port_);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::string first_part = head + body.substr(0, 700 << 10);
  for (int fd : {a, b}) {
    ASSERT_EQ(::send(fd, first_part.data(), first_part.size(), MSG_NOSIGNAL),
              ssize_t(first_part.size()));
  }
  // Once the server holds both partial bodies a third one no longer fits.
  for (int i = 0; i < 200 && web::BodyBudgetHeld() < (2 << 20); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(web::BodyBudgetHeld(), 2 << 20);
  std::string refused = ExchangeOnce(port_, head + body).reply;
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused.substr(0, 300);
  EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos);
  std::string small = ExchangeOnce(port_, Post("/echo", "", "tiny")).reply;
  EXPECT_TRUE(small.starts_with("HTTP/1.1 503")) << "a body taken in as it comes is bounded too";
  EXPECT_TRUE(PingAnswers(port_));
  for (int fd : {a, b}) {
    Seen rest = Exchange(fd, body.substr(700 << 10));
    EXPECT_TRUE(rest.reply.starts_with("HTTP/1.1 200 OK")) << rest.reply.substr(0, 300);
    EXPECT_NE(rest.reply.find(std::string(1000, 'b')), std::string::npos);
    ::close(fd);
  }
  std::string later = ExchangeOnce(port_, head + body).reply;
  EXPECT_TRUE(later.starts_with("HTTP/1.1 200 OK")) << later.substr(0, 300);
  for (int i = 0; i < 100 && web::BodyBudgetHeld() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(web::BodyBudgetHeld(), 0);
}

// On a keep-alive connection the idle time-out runs until the next request
// begins; its header then has the header time-out, not what is left of the
// idle time.
TEST_F(HostileTest, EachRequestHeaderHasItsOwnTimeout) {
  Start([](HttpServerConf& conf) {
    SetTimeouts(&conf.api, absl::Seconds(30));
    conf.api.read_header_timeout = absl::Seconds(1);
  });
  const int fd = ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  Seen first = Exchange(fd, "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(first.reply.starts_with("HTTP/1.1 200 OK")) << first.reply.substr(0, 300);
  // Idle longer than the header time-out: the connection stays open.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Seen second = Exchange(fd, "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(second.reply.starts_with("HTTP/1.1 200 OK")) << second.reply.substr(0, 300);
  const auto started = Clock::now();
  Seen cut = Exchange(fd, "GET /v1/ping HTTP/1.1\r\nHost: x\r\n", "", 0, 0);
  EXPECT_TRUE(cut.closed);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << "held for the idle time-out";
  ::close(fd);
}

// An update serves the next request of a kept connection with the new routes;
// the listener and the connection stay.
TEST_F(HostileTest, UpdateKeepsConnectionsAndSwapsRoutes) {
  Start();
  const int fd = ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  Seen before = Exchange(fd, Post("/echo", "", "one"));
  ASSERT_TRUE(before.reply.starts_with("HTTP/1.1 200 OK")) << before.reply.substr(0, 300);
  CleanHTTPHandler();
  RegHTTPHandler("POST", "/echo", [](Context& c) { c.Write(200, "text/plain", "updated"); });
  HttpServerConf conf;
  conf.install_dir = dir_.path().string();
  server_->Update(SetupRouter(&conf), conf.api);
  Seen after = Exchange(fd, Post("/echo", "", "two"));
  EXPECT_FALSE(after.closed);
  EXPECT_TRUE(after.reply.starts_with("HTTP/1.1 200 OK")) << after.reply.substr(0, 300);
  EXPECT_NE(after.reply.find("updated"), std::string::npos) << after.reply;
  ::close(fd);
  EXPECT_TRUE(PingAnswers(port_));
}

// The access log is written from every worker thread: whole lines, one per
// request, and no descriptor left behind.
TEST_F(HostileTest, AccessLogFromManyThreadsKeepsEveryLine) {
  Start();
  // Things opened once per process on first use are not counted.
  ASSERT_TRUE(PingAnswers(port_));
  const size_t fds = OpenDescriptors();
  constexpr int kClients = 8, kRequests = 30;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&] {
      int fd = ConnectLoopback(port_);
      for (int i = 0; i < kRequests; ++i) {
        Seen s = Exchange(fd, "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n");
        ok += s.reply.starts_with("HTTP/1.1 200 OK");
      }
      ::close(fd);
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, kClients * kRequests);
  std::string log;
  for (int i = 0; i < 100 && Count(log, "\n") < kClients * kRequests + 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = ReadFile(dir_.At("access.log"));
  }
  constexpr int kLines = kClients * kRequests + 1;
  EXPECT_EQ(Count(log, "\n"), kLines);
  EXPECT_EQ(Count(log, "[HTTP] "), kLines);
  EXPECT_EQ(Count(log, "| GET     \"/v1/ping\"\n"), kLines);
  for (int i = 0; i < 100 && OpenDescriptors() > fds; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(OpenDescriptors(), fds);
}

// The share of one processor this process used over `d`.
double CPUShareOver(std::chrono::milliseconds d) {
  auto cpu = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const auto cpu0 = cpu();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(d);
  return std::chrono::duration<double>(cpu() - cpu0).count() /
         std::chrono::duration<double>(Clock::now() - wall0).count();
}

// Out of descriptors, the acceptor waits instead of spinning, and serves the
// queued clients once descriptors are free again.
TEST_F(HostileTest, AcceptorBacksOffWhenDescriptorsRunOut) {
#if QV_ADDRESS_SANITIZER
  // The undefined-behaviour checker of the sanitizer build probes memory
  // through a pipe, cannot open one while descriptors are exhausted, and
  // aborts with a false dynamic-type error. The listener case below takes the
  // same back-off path there.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  Start();
  ASSERT_TRUE(PingAnswers(port_)) << "serving, with its reactor made";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  constexpr int kClients = 3;
  int clients[kClients];
  for (int& fd : clients) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Every descriptor below the lowered limit is taken.
  rlimit low = saved;
  low.rlim_cur = OpenDescriptors() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) {
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char req[] = "GET /v1/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, req, sizeof req - 1, MSG_NOSIGNAL), ssize_t(sizeof req - 1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double share = CPUShareOver(std::chrono::milliseconds(800));
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(share, 0.25) << "the acceptor spins while accepting fails";
  for (int fd : clients) {
    Seen s = Exchange(fd, "");
    EXPECT_TRUE(s.reply.starts_with("HTTP/1.1 200 OK")) << s.reply;
    ::close(fd);
  }
  EXPECT_TRUE(PingAnswers(port_));
}

// A listener that stops listening makes every accept fail at once, as an
// exhausted descriptor table does: the acceptor backs off and serves again
// once the socket listens again.
TEST_F(HostileTest, AcceptorBacksOffWhileTheListenerFails) {
  Start();
  ASSERT_TRUE(PingAnswers(port_));
  ASSERT_EQ(::shutdown(listen_fd_, SHUT_RD), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double share = CPUShareOver(std::chrono::milliseconds(800));
  EXPECT_LT(share, 0.25) << "the acceptor spins while accepting fails";
  // Listening again binds the socket afresh (it was bound to port 0).
  ASSERT_EQ(::listen(listen_fd_, SOMAXCONN), 0);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  port_ = ntohs(bound.sin_port);
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    served = PingAnswers(port_);
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
}

// While it lives the process runs as an unprivileged user that may start no
// thread; root and the old limit come back however the case ends.
struct NoThreadsLeft {
  rlimit saved{};
  NoThreadsLeft() {
    constexpr uid_t kNobody = 65534;
    EXPECT_EQ(::getrlimit(RLIMIT_NPROC, &saved), 0);
    // The limit binds only a process without root's privileges; root stays
    // the saved user, so that they can be taken back.
    EXPECT_EQ(::setresgid(kNobody, kNobody, 0), 0);
    EXPECT_EQ(::setresuid(kNobody, kNobody, 0), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    EXPECT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
  }
  ~NoThreadsLeft() {
    ::setrlimit(RLIMIT_NPROC, &saved);
    EXPECT_EQ(::setresuid(0, 0, 0), 0);
    EXPECT_EQ(::setresgid(0, 0, 0), 0);
  }
};

// No thread can start (a thread limit reached) when a connection would get
// an I/O thread of its own: it is served on a running one, and the acceptor
// goes on taking connections.
TEST_F(HostileTest, AcceptorGoesOnWhenNoThreadCanStart) {
  if (!InChild()) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing users needs root";
    // The child changes its user and thread limit.
    return RunInChild("HostileTest.AcceptorGoesOnWhenNoThreadCanStart", {});
  }
  Start();
  ASSERT_TRUE(PingAnswers(port_));
  std::vector<int> open;
  {
    NoThreadsLeft limit;
    // Connections held open load every running I/O thread, so that the next
    // one would start another, as long as the process may run more.
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    for (int i = 0; i < 2 * CPU_COUNT(&cpus) + 2; ++i) {
      const int fd = ConnectLoopback(port_);
      ASSERT_GE(fd, 0);
      open.push_back(fd);
      const Seen s = Exchange(fd, "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(s.reply.starts_with("HTTP/1.1 200 OK")) << "connection " << i << ": " << s.reply;
    }
  }
  for (int fd : open) ::close(fd);
  EXPECT_TRUE(PingAnswers(port_));
}

// No thread can start when handlers that may wait need a worker: their
// connections fail, however many, and such handlers are served again once
// threads can start.
TEST_F(HostileTest, WorkersStartAgainAfterThreadsRanOut) {
  if (!InChild()) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing users needs root";
    // The child changes its user and thread limit.
    return RunInChild("HostileTest.WorkersStartAgainAfterThreadsRanOut", {});
  }
  // No request before the limit: no worker runs yet.
  Start();
  const std::string echo = Post("/echo", "", "echoed");
  {
    NoThreadsLeft limit;
    // More than the pool has workers.
    for (unsigned i = 0; i < 2 * std::thread::hardware_concurrency() + 4; ++i) {
      EXPECT_FALSE(ExchangeOnce(port_, echo).reply.starts_with("HTTP/1.1 200")) << i;
    }
  }
  const Seen s = ExchangeOnce(port_, echo);
  EXPECT_TRUE(s.reply.starts_with("HTTP/1.1 200 OK")) << s.reply;
  EXPECT_TRUE(s.reply.ends_with("echoed")) << s.reply;
}

// Reloads asked for in a burst run on one thread: the number of threads does
// not grow with their number. (The address space is no measure here: each new
// thread may get a malloc arena of its own, reserved but never touched.)
TEST_F(HostileTest, ReloadBurstLeavesNoThreadsBehind) {
  Start();
  std::atomic<int> reloads{0};
  SetReloadHooks({.run_inputs = [&] {
    ++reloads;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return absl::OkStatus();
  }});
  auto reload = [&] { return ExchangeOnce(port_, ZCX("GET", "/v1/zcx/reload")).reply; };
  ASSERT_NE(reload().find("\"success\":true"), std::string::npos);
  for (int i = 0; i < 100 && reloads == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = threads();
  for (int i = 0; i < 40; ++i) EXPECT_NE(reload().find("\"success\":true"), std::string::npos);
  auto after = threads();
  for (int i = 0; i < 100 && after > before + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = threads();
  }
  EXPECT_LE(after, before + 2) << "40 reloads left " << after - before << " threads behind";
  EXPECT_GE(reloads, 2);
  EXPECT_TRUE(PingAnswers(port_));
  WaitHTTPServers();
  SetReloadHooks({});
}

// The soak: normal, pipelining and hostile clients at once. Kinds of
// connection, taken in turn.
enum SoakKind {
  kKeepAlive,     // three pings on one connection
  kPipelined,     // three requests in one write
  kSlowloris,     // half a header, then silence until the server gives up
  kHugeHeader,    // 431
  kSmuggle,       // a transfer coding the server does not decode: 400
  kEndlessChunk,  // a chunk line that never ends: 400
  kTooLarge,      // 413 before the body is read
  kReset,         // half a request, then a reset
  kEcho,          // a 100 KiB body echoed
  kEncoding,      // an unknown coding reaches the route
  kKinds,
};

// Runs one connection of `kind`; false when the server answered wrongly.
// Slowloris connections are left open in `held`.
bool SoakOne(int port, int kind, std::vector<int>* held) {
  static const std::string echo_body(100 << 10, 'e');
  static const std::string ping = "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n";
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  bool ok = true;
  switch (kind) {
    case kKeepAlive:
      for (int i = 0; i < 3 && ok; ++i) {
        ok = Exchange(fd, ping).reply.starts_with("HTTP/1.1 200 OK");
      }
      break;
    case kPipelined: {
      std::string three =
          ping + ping + "GET /v1/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      Seen s = Exchange(fd, three, "", 0, 3);
      ok = Count(s.reply, "HTTP/1.1 200 OK") == 3;
      break;
    }
    case kSlowloris: {
      constexpr std::string_view half = "GET /v1/ping HTTP/1.1\r\nHo";
      ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    }
      held->push_back(fd);
      return true;
    case kHugeHeader:
      ok = Exchange(fd, "GET / HTTP/1.1\r\nHost: x\r\nX: ", "h", 80 << 10)
               .reply.starts_with("HTTP/1.1 431");
      break;
    case kSmuggle:
      ok = Exchange(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + ping)
               .reply.starts_with("HTTP/1.1 400");
      break;
    case kEndlessChunk:
      ok = Exchange(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;",
                    "x", 1 << 20)
               .reply.starts_with("HTTP/1.1 400");
      break;
    case kTooLarge:
      ok = Exchange(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 9999999\r\n\r\n")
               .reply.starts_with("HTTP/1.1 413");
      break;
    case kReset: {
      constexpr std::string_view half =
          "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab";
      ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      break;
    }
    case kEcho: {
      Seen s = Exchange(fd, Post("/echo", "Connection: close\r\n", echo_body));
      // A full process-wide body budget is a correct answer as well.
      ok = (s.reply.starts_with("HTTP/1.1 200 OK") && s.reply.ends_with(echo_body)) ||
           s.reply.starts_with("HTTP/1.1 503");
      break;
    }
    case kEncoding:
      ok = Exchange(fd, Post("/echo", "Content-Encoding: lzma\r\n", "abc"))
               .reply.starts_with("HTTP/1.1 200 OK");
      break;
  }
  ::close(fd);
  return ok;
}

struct SoakResult {
  int connections = 0;
  int wrong[kKinds] = {};
};

SoakResult RunSoakClients(int port, int connections, std::chrono::seconds cap) {
  constexpr int kThreads = 8;
  const auto deadline = Clock::now() + cap;
  std::atomic<int> next{0};
  std::mutex mu;
  SoakResult result;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<int> held;
      SoakResult mine;
      for (int i; (i = next++) < connections && Clock::now() < deadline;) {
        ++mine.connections;
        if (!SoakOne(port, i % kKinds, &held)) ++mine.wrong[i % kKinds];
      }
      for (int fd : held) ::close(fd);
      std::lock_guard<std::mutex> lock(mu);
      result.connections += mine.connections;
      for (int k = 0; k < kKinds; ++k) result.wrong[k] += mine.wrong[k];
    });
  }
  for (auto& t : threads) t.join();
  return result;
}

#if QV_ADDRESS_SANITIZER
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // GCC ships no header
#endif

// The memory the process holds: resident memory once the allocator has given
// back what it only caches. Under AddressSanitizer, whose shadow, quarantine
// and per-thread caches move resident memory by about 10 % from one round of
// client threads to the next, it is the heap in use.
uint64_t MemoryInUse() {
#if QV_ADDRESS_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  ::malloc_trim(0);
  return base::MyMemStat()->rss;
#endif
}

// Waits until descriptors and memory are within 10 % of `fds` and `memory`,
// for at most ten seconds.
bool BackToIdle(size_t fds, uint64_t memory) {
  for (int i = 0; i < 100; ++i) {
    if (OpenDescriptors() * 10 <= fds * 11 && MemoryInUse() * 10 <= memory * 11) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void Soak() {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &lim);
  RegisterAPIMetrics();
  CleanHTTPHandler();
  RegisterEchoRoute();
  HttpServerConf conf;
  conf.api.max_header_bytes = 64 << 10;
  conf.api.max_body_bytes = 256 << 10;
  conf.api.max_body_bytes_total = 4 << 20;
  SetTimeouts(&conf.api, absl::Seconds(3));
  Server server(SetupRouter(&conf), conf.api);
  std::thread serving;
  absl::StatusOr<int> port = ServeOnLoopback(server, &serving);
  ASSERT_TRUE(port.ok());

  // Two rounds first warm the allocator, its shadow memory and the thread
  // caches (round after round levels off there); idle is measured after
  // them.
  RunSoakClients(*port, 1000, std::chrono::seconds(20));
  RunSoakClients(*port, 500, std::chrono::seconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const size_t fds = OpenDescriptors();
  const uint64_t memory = MemoryInUse();

  const auto start = Clock::now();
  SoakResult r = RunSoakClients(*port, 1000, std::chrono::seconds(20));
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("soak: %d connections in %.1f s\n", r.connections, took);
  EXPECT_GE(r.connections, 500);
  for (int k = 0; k < kKinds; ++k) EXPECT_EQ(r.wrong[k], 0) << "kind " << k;
  EXPECT_TRUE(PingAnswers(*port));
  EXPECT_TRUE(BackToIdle(fds, memory))
      << "descriptors " << OpenDescriptors() << " (idle " << fds << "), memory " << MemoryInUse()
      << " (idle " << memory << ")";
  std::printf("soak: descriptors %zu (idle %zu), memory %llu KiB (idle %llu KiB)\n",
              OpenDescriptors(), fds, static_cast<unsigned long long>(MemoryInUse() >> 10),
              static_cast<unsigned long long>(memory >> 10));
  EXPECT_TRUE(server.Shutdown(absl::Seconds(5)));
  serving.join();
  CleanHTTPHandler();
}

TEST(SoakTest, MixedHostileAndNormalClients) {
  if (InChild()) return Soak();
  // The child raises its descriptor limit.
  RunInChild("SoakTest.MixedHostileAndNormalClients", {});
}

}  // namespace
}  // namespace qv::httpapi
