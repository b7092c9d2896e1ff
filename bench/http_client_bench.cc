// Request rate of the HTTP client on one keep-alive connection to a loopback
// server, next to curl fetching the same URL over one connection.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "net/cli.h"
#include "net/testing/stand_in_server.h"
#include "status_tally.h"

namespace {

using qv::net::testing::StandInServer;

StandInServer& Server() {
  static StandInServer* server = [] {
    auto* s = new StandInServer();
    s->KeepRecords(false);
    s->Script("/v1/write/metric", {qv::net::testing::ScriptedReply{.body = "ok"}});
    return s;
  }();
  return *server;
}

void BM_ClientKeepAliveGet(benchmark::State& state) {
  auto cli = qv::net::Cli(nullptr);
  qv::net::Request request;
  request.url = Server().URL() + "/v1/write/metric?token=x";
  qv::bench::StatusTally tally;
  for (auto _ : state) {
    auto response = cli->Do(request);
    if (!response.ok()) {
      state.SkipWithError(std::string(response.status().message()).c_str());
      break;
    }
    tally.Count(response->status_code);
    benchmark::DoNotOptimize(response->body);
  }
  tally.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientKeepAliveGet)->UseRealTime();

void BM_ClientKeepAlivePost4K(benchmark::State& state) {
  auto cli = qv::net::Cli(nullptr);
  qv::net::Request request;
  request.method = "POST";
  request.url = Server().URL() + "/v1/write/metric?token=x";
  request.body = std::string(4096, 'p');
  qv::bench::StatusTally tally;
  for (auto _ : state) {
    auto response = cli->Do(request);
    if (!response.ok()) {
      state.SkipWithError(std::string(response.status().message()).c_str());
      break;
    }
    tally.Count(response->status_code);
  }
  tally.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientKeepAlivePost4K)->UseRealTime();

// One curl process fetching the URL `batch` times over one connection (URL
// globbing reuses it); the process start is spread over the batch; --fail
// makes any answer but 2xx a failed run.
void BM_CurlKeepAliveGet(benchmark::State& state) {
  const int batch = 1000;
  std::string cmd = absl::StrCat("curl -fs -o /dev/null '", Server().URL(),
                                 "/v1/write/metric?token=x&n=[1-", batch, "]'");
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed or got an answer other than 2xx");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_CurlKeepAliveGet)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
