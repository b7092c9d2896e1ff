// POST /v1/pipeline/debug on the handler alone (no socket): one request of
// kSamples raw-text logging samples, each run through a grok script, so the
// figure covers body decoding, base64, compilation, per-point runs under a
// stop signal and the JSON reply. Items per second are samples per second.
// The second benchmark is the request's own benchmark form on one sample,
// which runs the script for about a second by design.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "httpapi/pipeline_debug.h"

namespace qv::httpapi {
namespace {

constexpr int kSamples = 1000;
constexpr const char* kScript =
    "grok(_, \"%{IPORHOST:client} %{WORD:method} %{NOTSPACE:path} %{INT:status}\")\n"
    "cast(status, \"int\")\n"
    "set_tag(service, \"web\")\n";

std::string B64(std::string_view s) {
  std::string out;
  base::base64::Append(out, s);
  return out;
}

std::string Body(int samples, bool benchmark) {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < samples; ++i) {
    data.push_back(B64("10.0.0." + std::to_string(i % 250) + " GET /index.html 200"));
  }
  return nlohmann::json{{"pipeline", {{"logging", {{"s", B64(kScript)}}}}},
                        {"script_name", "s"},
                        {"category", "logging"},
                        {"data", data},
                        {"benchmark", benchmark}}
      .dump();
}

void Run(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    Request r;
    r.method = "POST";
    r.path = "/v1/pipeline/debug";
    r.body = body;
    Context c(std::move(r));
    ApiResult res = apiPipelineDebugHandler(c, {});
    if (res.error) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(res.content.data);
  }
}

void BM_PipelineDebugSamples(benchmark::State& state) {
  const std::string body = Body(kSamples, false);
  Run(state, body);
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_PipelineDebugSamples)->Unit(benchmark::kMillisecond);

void BM_PipelineDebugBenchmarkForm(benchmark::State& state) {
  Run(state, Body(1, true));
}
BENCHMARK(BM_PipelineDebugBenchmarkForm)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace qv::httpapi
