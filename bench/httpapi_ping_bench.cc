// GET /v1/ping: through the router alone (middleware, wrapper, metrics) and
// over a loopback keep-alive connection to the real server.
#include <unistd.h>

#include <thread>

#include "benchmark/benchmark.h"
#include "httpapi/api_metrics.h"
#include "httpapi/loopback_client.h"
#include "httpapi/server.h"
#include "httpapi/setup_router.h"

namespace qv::httpapi {
namespace {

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
  for (auto _ : state) {
    Context c(req);
    router->Serve(c);
    benchmark::DoNotOptimize(c.response().body.data());
  }
}
BENCHMARK(BM_RouterPing);

void BM_LoopbackPing(benchmark::State& state) {
  RegisterAPIMetrics();
  HttpServerConf conf;
  Server server(SetupRouter(&conf), conf.api);
  auto l = InitListener("127.0.0.1:0");
  const int port = l->Port();
  std::thread serving([&] { (void)server.Serve(*l); });

  int fd = ConnectLoopback(port);
  if (fd < 0) state.SkipWithError("connect failed");
  const std::string request = "GET /v1/ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
  char buf[4096];
  for (auto _ : state) {
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) break;
    std::string reply;
    while (reply.find("}}") == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  server.Shutdown(absl::Seconds(5));
  serving.join();
}
BENCHMARK(BM_LoopbackPing)->UseRealTime();

}  // namespace
}  // namespace qv::httpapi
