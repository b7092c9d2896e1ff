// A script that sets, renames and drops a few keys, run on 100 000 logging
// points of 12 keys each: through the host's whole road (script choice,
// manager query, point wrap, stores, status mapping, statistics into the
// metric vectors, time move) and through the interpreter alone, so the
// difference is the host's own cost per point. One iteration is the whole
// batch; items per second are points per second on one core. Building the
// batch and freeing its points are outside the timing: the points are the
// caller's, made before the host sees them and freed after it is done.

#include <benchmark/benchmark.h>

#include "scripthost/manager.h"
#include "scripthost/pt.h"
#include "scripthost/stats.h"
#include "scripthost/test_builtins.h"

namespace qv::scripthost {
namespace {

constexpr int kPoints = 100000;
constexpr const char* kScript =
    "put(status_code, 200)\n"
    "put(upstream, 'backend-1')\n"
    "ren(client, client_ip)\n"
    "del(referer)\n"
    "del(agent)\n"
    "tag(service, 'web')\n";

std::vector<point::PointRef> Batch(const std::string& name) {
  std::vector<point::PointRef> out;
  out.reserve(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    auto p = std::make_shared<point::Point>();
    p->SetName(name);
    p->KVs().AddTag("host", "web-01");
    p->KVs().AddTag("source", "nginx");
    p->KVs().Add("message", "GET /index.html 200");
    p->KVs().Add("client_ip", "10.0.0.7");
    p->KVs().Add("referer", "-");
    p->KVs().Add("agent", "curl/7.88");
    p->KVs().Add("bytes", int64_t{i});
    p->KVs().Add("duration", 0.25);
    p->KVs().Add("method", "GET");
    p->KVs().Add("path", "/index.html");
    p->KVs().Add("status", "info");
    p->KVs().Add("proto", "HTTP/1.1");
    p->SetUnixNano(1700000000000000000 + i);
    out.push_back(std::move(p));
  }
  return out;
}

struct Fixture {
  Fixture() : manager({point::Category::kLogging}, Cfg()) {
    manager.LoadScriptWithCat(point::Category::kLogging, kNSDefault,
                              {{"nginx.p", kScript}, {"noop.p", "x = 1"}});
    stats = NewRecStats("bench", "pipeline", {}, 128);
    SetStatsRecorder(stats);
  }
  static ManagerCfg Cfg() {
    ManagerCfg cfg;
    cfg.fnCall = testing::HostRegistry().CallTable();
    cfg.fnCheck = testing::HostRegistry().CheckTable();
    return cfg;
  }
  Manager manager;
  std::shared_ptr<RecStats> stats;
};

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

// name: the measurement, and so the script ("nginx" or the one-statement "noop").
void BM_HostRun(benchmark::State& state, std::string name) {
  Fixture& f = F();
  const LogOption opt;
  std::vector<point::PointRef> batch;
  for (auto _ : state) {
    state.PauseTiming();
    batch.clear();
    batch = Batch(name);
    state.ResumeTiming();
    for (const point::PointRef& p : batch) {
      auto name = ScriptName(f.manager.Relation().get(), point::Category::kLogging, p.get(),
                             &opt.ScriptMap);
      if (!name) continue;
      auto script = f.manager.QueryScript(point::Category::kLogging, *name);
      if (script == nullptr) continue;
      auto pt = PtWrap(point::Category::kLogging, p);
      benchmark::DoNotOptimize(script->Run(pt.get(), nullptr, &opt));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK_CAPTURE(BM_HostRun, nginx, "nginx")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostRun, noop, "noop")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InterpreterOnly(benchmark::State& state, std::string name) {
  Fixture& f = F();
  auto script = f.manager.QueryScript(point::Category::kLogging, name + ".p");
  const script::Script& engine = *script->Engine();
  std::vector<point::PointRef> batch;
  std::vector<std::shared_ptr<Pt>> pts;
  for (auto _ : state) {
    state.PauseTiming();
    pts.clear();
    batch.clear();
    batch = Batch(name);
    pts.reserve(batch.size());
    for (const auto& p : batch) pts.push_back(PtWrap(point::Category::kLogging, p));
    state.ResumeTiming();
    for (const auto& pt : pts) benchmark::DoNotOptimize(engine.Run(pt.get()));
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK_CAPTURE(BM_InterpreterOnly, nginx, "nginx")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_InterpreterOnly, noop, "noop")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv::scripthost
