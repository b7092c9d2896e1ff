// POST /v1/write/metric over loopback keep-alive connections into a feed that
// only counts: 1000-line line-protocol bodies, one connection per benchmark
// thread (1, 4 and 8), and the same body through the router alone. Reports
// points per second. Large bodies: 1 MiB and 60 MiB bodies on one
// connection (bytes and points per second), and 16 writers sending one
// 60 MiB body each at once, reporting the peak resident size of the process
// (the server's share is what the body budget bounds). A writer told 503
// (budget spent) waits the Retry-After second and sends again; only 200
// answers count.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "absl/strings/str_cat.h"
#include "base/malloc_tuning.h"
#include "benchmark/benchmark.h"
#include "httpapi/api_metrics.h"
#include "httpapi/loopback_client.h"
#include "httpapi/server.h"
#include "httpapi/setup_router.h"
#include "httpapi/write_feed.h"
#include "status_tally.h"

namespace qv::httpapi {
namespace {

constexpr int kLines = 1000;

class NullFeed final : public IAPIWrite {
 public:
  absl::Status Feed(point::Category, std::vector<point::PointRef> points,
                    const WriteFeedOptions&) override {
    fed.fetch_add(points.size(), std::memory_order_relaxed);
    return absl::OkStatus();
  }
  std::atomic<uint64_t> fed{0};
};

std::string Body(int lines = kLines) {
  std::string body;
  for (int i = 0; i < lines; ++i) {
    absl::StrAppend(&body, "cpu,host=host-", i % 50, ",region=eu-west-1,cpu=cpu", i % 8,
                    " usage_user=12.5,usage_system=3.25,usage_idle=84.25,count=", i,
                    "i 17000000000", 10000000 + i, "\n");
  }
  return body;
}

// One server for the whole program, serving until it exits; the allocator
// tuned as the agent tunes it.
int Port() {
  static const int port = [] {
    base::TuneAllocator();
    RegisterAPIMetrics();
    SetWriteFeed(std::make_shared<NullFeed>());
    static HttpServerConf conf;
    static Server server(SetupRouter(&conf), conf.api);
    auto l = InitListener("127.0.0.1:0");
    const int p = l->Port();
    std::thread([l = std::move(*l)]() mutable { (void)server.Serve(l); }).detach();
    return p;
  }();
  return port;
}

std::string WriteRequest(const std::string& body) {
  return absl::StrCat("POST /v1/write/metric HTTP/1.1\r\nHost: localhost\r\nContent-Length: ",
                      body.size(), "\r\n\r\n", body);
}

// Sends one request and reads its reply's header and body; the status, 0 when
// the connection failed. A server that refuses a body (503, 413) answers
// before reading it and closes, so a send that fails still reads the reply.
int Exchange(int fd, const std::string& request) {
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[4096];
  size_t end = std::string::npos;
  while ((end = reply.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    reply.append(buf, static_cast<size_t>(n));
  }
  size_t len = 0;
  if (size_t cl = reply.find("Content-Length: "); cl != std::string::npos && cl < end) {
    len = std::strtoul(reply.c_str() + cl + 16, nullptr, 10);
  }
  while (reply.size() < end + 4 + len) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    reply.append(buf, static_cast<size_t>(n));
  }
  return std::atoi(reply.c_str() + 9);
}

// Sends `request` once per iteration on one keep-alive connection.
void SendOnOneConnection(benchmark::State& state, int port, const std::string& request) {
  int fd = ConnectLoopback(port);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  bench::StatusTally tally;
  for (auto _ : state) {
    const int status = Exchange(fd, request);
    tally.Count(status);
    // A refusal may come before the body is read: the connection is done.
    if (status < 200 || status > 299) break;
  }
  ::close(fd);
  tally.Report(state);
}

// The process's resident size and its peak, in bytes (VmRSS, VmHWM).
int64_t StatusBytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + key.size(), nullptr, 10) * 1024;
  }
  return -1;
}

// Lines of 110 to 120 bytes: a body of at most `mib` MiB, about 8 700 points
// per MiB.
int LinesFor(int mib) { return static_cast<int>((int64_t{mib} << 20) / 120); }

void BM_WriteLargeBody(benchmark::State& state) {
  const int port = Port();
  const int lines = LinesFor(static_cast<int>(state.range(0)));
  const std::string request = WriteRequest(Body(lines));
  SendOnOneConnection(state, port, request);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(request.size()));
  state.counters["points"] = benchmark::Counter(static_cast<double>(state.iterations()) * lines,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteLargeBody)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// 16 writers, one 60 MiB body each, all at once.
void BM_ParallelLargeWriters(benchmark::State& state) {
  constexpr int kWriters = 16;
  const int port = Port();
  const std::string request = WriteRequest(Body(LinesFor(60)));
  int64_t peak = 0, rss_before = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM starts again from VmRSS
    rss_before = StatusBytes("VmRSS:");
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&] {
        // The server closes the connection after its 503: each try connects anew.
        int status = 503;
        for (int tries = 0; status == 503 && tries < 120; ++tries) {
          if (tries > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
          const int fd = ConnectLoopback(port);
          status = fd >= 0 ? Exchange(fd, request) : 0;
          if (fd >= 0) ::close(fd);
        }
        if (status != 200) ++failed;
      });
    }
    for (auto& t : writers) t.join();
    peak = std::max(peak, StatusBytes("VmHWM:"));
    if (failed.load() != 0) {
      state.SkipWithError("a writer was refused");
      break;
    }
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["rss_before_MiB"] = static_cast<double>(rss_before) / (1 << 20);
  state.counters["rss_after_MiB"] = static_cast<double>(StatusBytes("VmRSS:")) / (1 << 20);
}
BENCHMARK(BM_ParallelLargeWriters)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WriteLineProtocol(benchmark::State& state) {
  const int port = Port();
  const std::string request = WriteRequest(Body());
  SendOnOneConnection(state, port, request);
  state.counters["points"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteLineProtocol)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The same body through the router alone: no sockets, no server threads.
void BM_RouterWriteLineProtocol(benchmark::State& state) {
  (void)Port();  // installs the counting feed
  static HttpServerConf conf;
  static auto router = SetupRouter(&conf);
  Request req;
  req.method = "POST";
  req.path = "/v1/write/metric";
  req.host = "localhost";
  req.peer = "127.0.0.1";
  req.remote_addr = "127.0.0.1:1";
  req.body = Body();
  for (auto _ : state) {
    Context c(req);
    router->Serve(c);
    if (c.response().status != 200) {
      state.SkipWithError("write refused");
      break;
    }
  }
  state.counters["points"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RouterWriteLineProtocol)->UseRealTime();

}  // namespace
}  // namespace qv::httpapi
