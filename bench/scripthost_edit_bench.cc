// The point-editing and store built-ins of the default registry on 100 000
// logging points of 10 keys each, through the interpreter: one script that
// edits keys (add_key, rename, drop_key, set_tag, cast, nullif, pt_kvs_set),
// and one that feeds the script's stores (agg_metric into a bucket, cache_set
// and cache_get). One iteration is the whole batch; items per second are
// points per second on one core.

#include <benchmark/benchmark.h>

#include "scripthost/plscript.h"
#include "scripthost/pt.h"

namespace qv::scripthost {
namespace {

constexpr int kPoints = 100000;

constexpr const char* kEdit =
    "add_key(status_code, 200)\n"
    "rename(client, client_ip)\n"
    "drop_key(referer)\n"
    "set_tag(service, \"web\")\n"
    "cast(bytes, \"str\")\n"
    "cast(duration, \"int\")\n"
    "nullif(agent, \"-\")\n"
    "pt_kvs_set(\"upstream\", \"backend-1\")\n";

constexpr const char* kStores =
    "agg_create(\"req\", on_interval = \"60s\")\n"
    "agg_metric(\"req\", \"bytes_sum\", \"sum\", [\"host\", \"method\"], \"bytes\")\n"
    "prev = cache_get(\"last_path\")\n"
    "cache_set(\"last_path\", path)\n";

std::vector<std::shared_ptr<Pt>> Batch() {
  std::vector<std::shared_ptr<Pt>> out;
  out.reserve(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    auto p = std::make_shared<point::Point>();
    p->SetName("nginx");
    p->KVs().AddTag("host", "web-01");
    p->KVs().Add("message", "GET /index.html 200");
    p->KVs().Add("client_ip", "10.0.0.7");
    p->KVs().Add("referer", "-");
    p->KVs().Add("agent", "-");
    p->KVs().Add("bytes", int64_t{i});
    p->KVs().Add("duration", 0.25);
    p->KVs().Add("method", "GET");
    p->KVs().Add("path", "/index.html");
    p->KVs().Add("status", "info");
    p->SetUnixNano(1700000000000000000 + i);
    out.push_back(PtWrap(point::Category::kLogging, std::move(p)));
  }
  return out;
}

void BM_EditBuiltins(benchmark::State& state, const char* text) {
  ManualTimers timers;
  Scripts set = NewScripts({{"b.p", text}}, {WithCat(point::Category::kLogging),
                                              WithAggBktUser(nullptr, {}, timers),
                                              WithCache(timers)});
  const PlScript& s = *set.scripts.at("b.p");
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = Batch();
    state.ResumeTiming();
    for (const auto& pt : batch) {
      pt->SetAggBuckets(s.Buckets());
      pt->SetCache(s.GetCache());
      benchmark::DoNotOptimize(s.Engine()->Run(pt.get()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  s.Cleanup();
}
BENCHMARK_CAPTURE(BM_EditBuiltins, edit, kEdit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EditBuiltins, stores, kStores)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv::scripthost
