// POST /v1/write/metric over loopback keep-alive connections into a feed that
// only counts: 1000-line line-protocol bodies, one connection per benchmark
// thread (1, 4 and 8), and the same body through the router alone. Reports
// points per second.
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "absl/strings/str_cat.h"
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

std::string Body() {
  std::string body;
  for (int i = 0; i < kLines; ++i) {
    absl::StrAppend(&body, "cpu,host=host-", i % 50, ",region=eu-west-1,cpu=cpu", i % 8,
                    " usage_user=12.5,usage_system=3.25,usage_idle=84.25,count=", i,
                    "i 17000000000", 10000000 + i, "\n");
  }
  return body;
}

// One server for the whole program, serving until it exits.
int Port() {
  static const int port = [] {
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

void BM_WriteLineProtocol(benchmark::State& state) {
  const int port = Port();
  const std::string body = Body();
  const std::string request = absl::StrCat(
      "POST /v1/write/metric HTTP/1.1\r\nHost: localhost\r\nContent-Length: ", body.size(),
      "\r\n\r\n", body);
  int fd = ConnectLoopback(port);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  char buf[4096];
  bench::StatusTally tally;
  for (auto _ : state) {
    size_t sent = 0;
    while (sent < request.size()) {
      ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    std::string reply;
    while (reply.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
    const int status = bench::StatusOfReply(reply);
    tally.Count(status);
    // A refusal may come before the body is read: the connection is done.
    if (status < 200 || status > 299) break;
  }
  ::close(fd);
  tally.Report(state);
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
  bench::StatusTally tally;
  for (auto _ : state) {
    Context c(req);
    router->Serve(c);
    tally.Count(c.response().status);
  }
  tally.Report(state);
  state.counters["points"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RouterWriteLineProtocol)->UseRealTime();

}  // namespace
}  // namespace qv::httpapi
