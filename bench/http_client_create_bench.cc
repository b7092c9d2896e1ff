// Cost of making an HTTP client, as an input does for each of its targets:
// creating it, and creating it plus its first request to a plain-HTTP
// loopback server (no TLS on the way).
#include <string>

#include "benchmark/benchmark.h"
#include "net/cli.h"
#include "net/testing/stand_in_server.h"

namespace {

void BM_CreateClient(benchmark::State& state) {
  qv::net::Options options = qv::net::NewOptions();
  for (auto _ : state) {
    auto cli = qv::net::Cli(&options);
    benchmark::DoNotOptimize(cli);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateClient);

void BM_CreateClientAndGetPlainHTTP(benchmark::State& state) {
  qv::net::testing::StandInServer server;
  server.KeepRecords(false);
  qv::net::Options options = qv::net::NewOptions();
  qv::net::Request request;
  request.url = server.URL() + "/metrics";
  for (auto _ : state) {
    auto cli = qv::net::Cli(&options);
    auto response = cli->Do(request);
    if (!response.ok()) {
      state.SkipWithError(std::string(response.status().message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(response->body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateClientAndGetPlainHTTP)->UseRealTime();

}  // namespace
