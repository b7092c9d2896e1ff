// GET /v1/ping: through the router alone (middleware, wrapper, metrics) and
// over loopback keep-alive connections to the real server.
#include <unistd.h>

#include <thread>

#include "benchmark/benchmark.h"
#include "base/logger.h"
#include "httpapi/api_metrics.h"
#include "httpapi/loopback_client.h"
#include "httpapi/server.h"
#include "httpapi/setup_router.h"
#include "status_tally.h"

namespace qv::httpapi {
namespace {

// Log lines are not the server's work: the root logger discards them.
const bool kQuietLog = [] {
  base::Option opt;
  opt.path = "/dev/null";
  opt.level = "error";
  return base::InitRoot(&opt).ok();
}();

Request PingRequest() {
  Request r;
  r.method = "GET";
  r.path = "/v1/ping";
  r.host = "localhost";
  r.peer = "127.0.0.1";
  r.headers = {{"User-Agent", "bench"}, {"Accept", "*/*"}};
  return r;
}

void BM_RouterPing(benchmark::State& state) {
  RegisterAPIMetrics();
  HttpServerConf conf;
  auto router = SetupRouter(&conf);
  const Request req = PingRequest();
  bench::StatusTally tally;
  for (auto _ : state) {
    Context c(req);
    router->Serve(c);
    tally.Count(c.response().status);
    benchmark::DoNotOptimize(c.response().body.data());
  }
  tally.Report(state);
}
BENCHMARK(BM_RouterPing);

// One server for every case and thread, kept until the program ends.
int ServerPort() {
  static const int port = [] {
    RegisterAPIMetrics();
    static HttpServerConf conf;
    static Server server(SetupRouter(&conf), conf.api);
    static auto l = InitListener("127.0.0.1:0");
    const int p = l->Port();
    std::thread([] { (void)server.Serve(*l); }).detach();
    return p;
  }();
  return port;
}

// Requests/s over keep-alive connections, one per benchmark thread: the
// single-thread case is the round trip, the others what the server answers
// in total. The server has no rate limit; any answer but 200 fails the case.
void BM_LoopbackPing(benchmark::State& state) {
  int fd = ConnectLoopback(ServerPort());
  if (fd < 0) state.SkipWithError("connect failed");
  const std::string request = "GET /v1/ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
  char buf[4096];
  bench::StatusTally tally;
  for (auto _ : state) {
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) {
      tally.Count(0);
      break;
    }
    std::string reply;
    while (reply.find("}}") == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
    const int status = bench::StatusOfReply(reply);
    tally.Count(status);
    // Only the ping's JSON reply ends with "}}": any other answer leaves the
    // connection's framing unknown.
    if (status != 200) break;
  }
  ::close(fd);
  tally.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackPing)->UseRealTime()->ThreadRange(1, 16);

}  // namespace
}  // namespace qv::httpapi
