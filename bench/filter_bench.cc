// Cost of one Eval of a realistic filter set against one point, and of
// parsing it: filters run for every fed point.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "filter/kvs.h"
#include "filter/parser.h"

namespace {

using qv::filter::Value;

class PointKVs : public qv::filter::KVs {
 public:
  std::optional<Value> Get(std::string_view key) const override {
    auto it = kvs_.find(key);
    if (it == kvs_.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, Value, std::less<>> kvs_ = {
      {"host", Value::Text("web-017.prod.example")},
      {"service", Value::Text("checkout")},
      {"status", Value::Int(200)},
      {"cpu", Value::Float(42.5)},
      {"source", Value::Text("nginx")},
  };
};

std::string Conditions(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i) text += "; ";
    text += "{ service in ['svc-" + std::to_string(i) + "', 'other', 'third'] and host match ['^db-" +
            std::to_string(i) + "', 'cache-[0-9]+$'] , status in [500, 502, 503] }";
  }
  return text;
}

void BM_EvalNoMatch(benchmark::State& state) {
  auto conds = qv::filter::GetConds(Conditions(static_cast<int>(state.range(0))));
  PointKVs point;
  for (auto _ : state) benchmark::DoNotOptimize((*conds)->Eval(point));
}
BENCHMARK(BM_EvalNoMatch)->Arg(5)->Arg(20);

// The feed's shape: every condition names the same key first, which no point
// matches, against a point of twenty keys.
void BM_EvalSameKeyNoMatch(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    if (i) text += "; ";
    text += "{ measurement = 'mem" + std::to_string(i) + "' and tag1 in ['a', 'b'] }";
  }
  auto conds = qv::filter::GetConds(text);
  PointKVs point;
  for (int i = 0; i < 20; ++i) point.kvs_["key" + std::to_string(i)] = Value::Int(i);
  point.kvs_["measurement"] = Value::Text("cpu");
  for (auto _ : state) benchmark::DoNotOptimize((*conds)->Eval(point));
}
BENCHMARK(BM_EvalSameKeyNoMatch);

void BM_Parse(benchmark::State& state) {
  const std::string text = Conditions(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qv::filter::GetConds(text));
}
BENCHMARK(BM_Parse)->Arg(5)->Arg(20);

}  // namespace
