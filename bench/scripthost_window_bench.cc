// A script keeping a point window per trace ("point_window(100000, 1,
// ["trace_id"])") and dropping every point, run on points whose trace ids
// are all different: the memory the windows take grows with what they hold,
// not with their sizes, and stops growing at the bound of live windows. One
// iteration runs a fresh script over `streams` points; the counters are the
// process's resident memory before and after, in MiB, and the growth per
// stream in bytes.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "absl/strings/str_cat.h"
#include "scripthost/manager.h"
#include "scripthost/pt.h"

namespace qv::scripthost {
namespace {

double RSSMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

point::PointRef TracePoint(int i) {
  auto p = std::make_shared<point::Point>();
  p->SetName("span");
  p->KVs().Add("trace_id", absl::StrCat("trace-", i));
  p->KVs().Add("message", "GET /index.html 200");
  p->SetUnixNano(1700000000000000000 + i);
  return p;
}

void BM_WindowPerStream(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  double before = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Manager manager({point::Category::kLogging}, ManagerCfg{});
    manager.LoadScriptWithCat(point::Category::kLogging, kNSDefault,
                              {{"span.p", "point_window(100000, 1, [\"trace_id\"])\ndrop()\n"}});
    std::shared_ptr<PlScript> script = manager.QueryScript(point::Category::kLogging, "span.p");
    if (script == nullptr) {
      state.SkipWithError("span.p does not compile");
      return;
    }
    before = RSSMiB();
    state.ResumeTiming();
    for (int i = 0; i < streams; ++i) {
      auto pt = PtWrap(point::Category::kLogging, TracePoint(i));
      benchmark::DoNotOptimize(script->Run(pt.get()));
      benchmark::DoNotOptimize(pt->CallbackPtWinMove());
    }
    state.PauseTiming();
    after = RSSMiB();
    state.ResumeTiming();
  }
  state.counters["rss_before_MiB"] = before;
  state.counters["rss_after_MiB"] = after;
  state.counters["bytes_per_stream"] = (after - before) * 1024 * 1024 / streams;
  state.SetItemsProcessed(state.iterations() * streams);
}
BENCHMARK(BM_WindowPerStream)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qv::scripthost
