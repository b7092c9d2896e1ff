// Cost of the self-metrics on hot paths: a labelled counter increment (done
// per point or request) and a gather with its text exposition (per scrape),
// on a registry of its own so the process collector's CPU sample stays out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"

namespace {

using qv::metrics::MetricFamily;

void BM_LabelledCounterInc(benchmark::State& state) {
  auto* c = qv::metrics::NewCounterVec(
      {.Name = "bench_inc_total", .Help = "h", .Labels = {"category", "status"}});
  for (auto _ : state) c->WithLabelValues({"metric", "ok"})->Inc();
}
BENCHMARK(BM_LabelledCounterInc)->Threads(1)->Threads(4);

void BM_CachedChildInc(benchmark::State& state) {
  auto* c = qv::metrics::NewCounterVec({.Name = "bench_cached_total", .Help = "h",
                                        .Labels = {"category"}});
  qv::metrics::Counter* child = c->WithLabelValues({"metric"});
  for (auto _ : state) child->Inc();
}
BENCHMARK(BM_CachedChildInc);

// One observation of a summary with the default objectives and ageing (per
// API request, per feed batch).
void BM_SummaryObserve(benchmark::State& state) {
  auto* s = qv::metrics::NewSummaryVec({.Name = "bench_observe_seconds",
                                        .Help = "h",
                                        .Objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}}});
  qv::metrics::Observer* child = s->WithLabelValues({});
  double v = 0;
  for (auto _ : state) child->Observe(v = v < 1 ? v + 0.000731 : 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SummaryObserve);

// A registry of a counter, a gauge and a summary with state.range(0) series each.
void BM_GatherAndWriteText(benchmark::State& state) {
  qv::metrics::Registry reg;
  auto* c = qv::metrics::NewCounterVec({.Name = "bench_c_total", .Help = "h", .Labels = {"k"}});
  auto* g = qv::metrics::NewGaugeVec({.Name = "bench_g", .Help = "h", .Labels = {"k"}});
  auto* s = qv::metrics::NewSummaryVec({.Name = "bench_s_seconds", .Help = "h", .Labels = {"k"},
                                        .Objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}}});
  (void)reg.Register(c);
  (void)reg.Register(g);
  (void)reg.Register(s);
  for (int i = 0; i < state.range(0); ++i) {
    const std::string k = "series-" + std::to_string(i);
    c->WithLabelValues({k})->Add(i);
    g->WithLabelValues({k})->Set(i);
    for (int j = 0; j < 100; ++j) s->WithLabelValues({k})->Observe(j * 0.01);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<MetricFamily> fams;
    (void)reg.Gather(&fams);
    bytes += qv::metrics::WriteText(fams).size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * 3 * state.range(0));
}
BENCHMARK(BM_GatherAndWriteText)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
