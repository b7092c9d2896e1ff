// Dial-test work done on every run of a task: rendering templated fields,
// judging a response body, finding the next cron run, and a whole run of a
// stand-in kind (render, judge, results with secure values scrubbed), and a
// post-script, which compiles its script anew and copies the body into its
// JSON message on every run.

#include <benchmark/benchmark.h>

#include <string>

#include "gotime/cron.h"
#include "dialtest/post_script.h"
#include "dialtest/testing/fake_task.h"

namespace qv::dialtest {
namespace {

constexpr char kTask[] = R"({"name": "api", "url":
    "https://api.example.test/v1/items?ts={{timestamp \"ms\"}}&sig={{sig | urlencode}}&d={{date \"iso8601\"}}",
    "config_vars": [{"name": "sig", "value": "a b/c=d", "secure": true}],
    "body_success": [{"match_regex": "\"status\":\\s*\"ok\""}, {"not_contains": "error"}],
    "value_success": [{"op": "lt", "target": 1000000}]})";

std::unique_ptr<testing::FakeTask> NewFake(size_t body_size = 60000) {
  auto t = NewTask(kTask, std::make_unique<testing::FakeTask>());
  auto fake = std::unique_ptr<testing::FakeTask>(static_cast<testing::FakeTask*>(t->release()));
  fake->server = [body_size](const std::string&) -> absl::StatusOr<std::string> {
    return std::string(body_size, 'x') + R"({"status": "ok"})";
  };
  return fake;
}

void BM_GetParsedString(benchmark::State& state) {
  auto t = NewFake();
  if (!t->RenderTemplateAndInit(nullptr).ok()) state.SkipWithError("render");
  const std::string url = t->raw->URL;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t->task()->GetParsedString(url, t->task()->Funcs()));
  }
}
BENCHMARK(BM_GetParsedString);

void BM_SuccessRules64KiB(benchmark::State& state) {
  auto t = NewFake();
  if (!t->RenderTemplateAndInit(nullptr).ok() || !t->Run().ok()) state.SkipWithError("run");
  for (auto _ : state) benchmark::DoNotOptimize(t->CheckResult());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t->body.size()));
}
BENCHMARK(BM_SuccessRules64KiB);

// The stand-in server's body is part of the cost: large bodies are mostly
// allocation and copying.
void BM_RunAndResults(benchmark::State& state) {
  auto t = NewFake(static_cast<size_t>(state.range(0)));
  if (!t->RenderTemplateAndInit(nullptr).ok()) state.SkipWithError("render");
  for (auto _ : state) {
    if (!t->Run().ok()) state.SkipWithError("run");
    benchmark::DoNotOptimize(t->GetResults());
  }
}
BENCHMARK(BM_RunAndResults)->Arg(1024)->Arg(60000);

void BM_CronNext(benchmark::State& state, const char* crontab) {
  auto s = gotime::ParseStandardCron(crontab);
  absl::Time t = absl::FromUnixSeconds(1715934620);
  for (auto _ : state) benchmark::DoNotOptimize(s->Next(t));
}
BENCHMARK_CAPTURE(BM_CronNext, every_5_min, "*/5 * * * *");
BENCHMARK_CAPTURE(BM_CronNext, leap_day, "0 0 29 2 *");

void BM_CronParse(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(gotime::ParseStandardCron("0,30 8-18/2 * jan-jun mon-fri"));
}
BENCHMARK(BM_CronParse);

void BM_PostScript(benchmark::State& state) {
  net::Response resp;
  resp.status_code = 200;
  resp.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}};
  resp.body =
      R"({"token":"t-1","pad":")" + std::string(static_cast<size_t>(state.range(0)), 'x') + R"("})";
  const std::string script = R"(body = load_json(response["body"])
vars["token"] = body["token"]
if body["token"] != "t-1" {
  result["is_failed"] = true
  result["error_message"] = "bad token"
})";
  for (auto _ : state) {
    absl::StatusOr<ScriptResult> out = postScriptDo(script, resp.body, &resp);
    if (!out.ok()) state.SkipWithError("post-script");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(resp.body.size()));
}
BENCHMARK(BM_PostScript)->Arg(1024)->Arg(65536);

}  // namespace
}  // namespace qv::dialtest
