// PickPoints on the feed path: 10 000 metric points of ten measurements
// (three tags, ten fields each) against 20 aggregation rules of mixed kinds
// (exact and regular-expression measurement lists, conditions, group-by
// keys). Reports points per second; "selected" counts the new points made.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "feed/aggregate/rules.h"
#include "point/point.h"

namespace {

namespace agg = qv::feed::aggregate;
using qv::point::PointRef;

// Times two stages of rule-driven aggregation: sorting points into keyed batches, then serialising
// those batches. Both cases load the text from Rules first, where UnmarshalTOML has to succeed
// before Setup, and Setup before PickPoints. Points and Rules build the same input on every call,
// so runs can be compared. That preparation stays outside the timed loops, and the marshal case
// does its picking there too.
constexpr int kPoints = 10000;
const char* const kMeasurements[] = {"cpu",   "mem", "disk",  "net",   "http",
                                     "redis", "jvm", "nginx", "mysql", "kafka"};

// Since 10 divides 50, a measurement meets just five hosts: cpu falls on i = 0, 10, 20 and so on,
// which gives host-0, host-10, up to host-40. With seven services that makes 35 host and service
// pairs per measurement, or 70 once region splits them.
std::vector<PointRef> Points() {
  std::vector<PointRef> pts;
  pts.reserve(kPoints);
  for (int i = 0; i < kPoints; i++) {
    auto p = std::make_shared<qv::point::Point>();
    p->SetName(kMeasurements[i % 10]);
    p->AddTag("host", absl::StrCat("host-", i % 50));
    p->AddTag("region", i % 3 ? "eu" : "us");
    p->AddTag("service", absl::StrCat("svc-", i % 7));
    for (int f = 0; f < 10; f++) p->Add(absl::StrCat("f", f), static_cast<double>(i + f));
    p->SetUnixNano(1700000000000000000 + i);
    pts.push_back(std::move(p));
  }
  return pts;
}

// A TOML key belongs to the nearest table header above it, so group_by must precede the select
// header, and condition must precede the algorithms header.
std::string Rules() {
  std::string toml = "default_window = \"1m\"\n";
  for (int r = 0; r < 20; r++) {
    absl::StrAppend(&toml, "[[aggregate_rules]]\nname = \"r", r, "\"\n");
    absl::StrAppend(&toml, "group_by = [\"host\", \"service\"", r % 2 ? ", \"region\"" : "", "]\n");
    absl::StrAppend(&toml, "[aggregate_rules.select]\ncategory = \"metric\"\n");
    // Rules 0, 4, 8, 12 and 16 take a prefix pattern, rule 4 getting reg:^http. The others list
    // two exact names, rule 9 getting kafka and disk.
    if (r % 4 == 0) {
      absl::StrAppend(&toml, "measurements = [\"reg:^", kMeasurements[r % 10], "\"]\n");
    } else {
      absl::StrAppend(&toml, "measurements = [\"", kMeasurements[r % 10], "\", \"",
                      kMeasurements[(r + 3) % 10], "\"]\n");
    }
    absl::StrAppend(&toml, "metric_name = [\"f", r % 10, "\", \"f", (r + 1) % 10, "\"]\n");
    if (r % 5 == 0) absl::StrAppend(&toml, "condition = \"{ region = 'eu' }\"\n");
    absl::StrAppend(&toml, "[aggregate_rules.algorithms.avg]\nmethod = \"avg\"\nsource_field = \"f",
                    r % 10, "\"\n");
  }
  return toml;
}

void BM_PickPoints(benchmark::State& state) {
  agg::AggregatorConfigure conf;
  if (!conf.UnmarshalTOML(Rules()).ok() || !conf.Setup().ok()) {
    state.SkipWithError("rules do not set up");
    return;
  }
  std::vector<PointRef> pts = Points();
  size_t selected = 0;
  for (auto _ : state) {
    auto batches = conf.PickPoints("metric", pts);
    // Cleared on every pass, so the counter reports one pass and does not grow with the iteration
    // count.
    selected = 0;
    for (const auto& [key, b] : batches) selected += b.batchs.size();
    benchmark::DoNotOptimize(batches);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  state.counters["selected"] = static_cast<double>(selected);
}
BENCHMARK(BM_PickPoints)->Unit(benchmark::kMillisecond);

void BM_MarshalBatchs(benchmark::State& state) {
  agg::AggregatorConfigure conf;
  if (!conf.UnmarshalTOML(Rules()).ok() || !conf.Setup().ok()) return;
  auto batches = conf.PickPoints("metric", Points());
  size_t bytes = 0;
  std::string buf;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& [key, b] : batches) {
      // The buffer is sized to the batch before it is written. Reusing one string keeps its
      // capacity, so later batches that fit need no allocation.
      buf.resize(b.Size());
      bytes += b.MarshalToSizedBuffer(buf.data(), buf.size());
    }
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MarshalBatchs)->Unit(benchmark::kMillisecond);

}  // namespace
