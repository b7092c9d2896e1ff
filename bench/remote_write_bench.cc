// Prometheus remote write: a snappy body of 10 000 series (six labels and
// one sample each, the shape of a real sender's batch, about 1 MB plain)
// decoded into a reused record, and decoded and converted to points, also
// with the body budget charged as the receiver does. Reports samples/s on one
// core.

#include <benchmark/benchmark.h>
#include <snappy.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "web/body_budget.h"
#include "web/decompress.h"
#include "inputs/promremote/converter.h"
#include "prom/remote_write.h"
#include "prom/remote_write_testing.h"

namespace {

constexpr int kSeries = 10000;

const std::string& Plain() {
  static const std::string body = [] {
    std::vector<qv::prom::testing::SeriesSpec> series;
    for (int i = 0; i < kSeries; ++i) {
      series.push_back({{{"__name__", absl::StrCat("node_metric_", i % 400, "_total")},
                         {"cpu", absl::StrCat(i % 16)},
                         {"device", absl::StrCat("sd", i % 25)},
                         {"instance", "10.0.2.1:9100"},
                         {"job", "node"},
                         {"mode", "user"}},
                        {{1.5e9 + i * 0.25, 1700000000000 + i}}});
    }
    return qv::prom::testing::EncodeWriteRequest(series);
  }();
  return body;
}

const std::string& Snappy() {
  static const std::string body = [] {
    std::string out;
    snappy::Compress(Plain().data(), Plain().size(), &out);
    return out;
  }();
  return body;
}

void Report(benchmark::State& state) {
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSeries, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Snappy().size()));
}

void BM_Decode(benchmark::State& state) {
  qv::prom::WriteRequest wr;
  for (auto _ : state) {
    wr.Reset();
    benchmark::DoNotOptimize(wr.Unmarshal(Plain()));
  }
  Report(state);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);

void BM_UnsnappyAndDecode(benchmark::State& state) {
  qv::prom::WriteRequest wr;
  std::string plain;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::web::UnSnappy(Snappy(), &plain));
    wr.Reset();
    benchmark::DoNotOptimize(wr.Unmarshal(plain));
  }
  Report(state);
}
BENCHMARK(BM_UnsnappyAndDecode)->Unit(benchmark::kMicrosecond);

// Snappy, decoding and the points; with `charged`, as the receiver does it:
// the record and the points charged to a body-budget hold.
void UnsnappyDecodeAndConvert(benchmark::State& state, bool charged) {
  qv::inputs::promremote::RemoteWriteConfig cfg;
  cfg.tags = {{"cluster", "c1"}};
  qv::inputs::promremote::Converter conv(cfg, cfg.tags, nullptr);
  qv::prom::WriteRequest wr;
  std::string plain;
  size_t points = 0;
  for (auto _ : state) {
    qv::web::BudgetHold hold;
    qv::inputs::promremote::PointsCharge points_charge;
    benchmark::DoNotOptimize(qv::web::UnSnappy(Snappy(), &plain));
    wr.Reset();
    benchmark::DoNotOptimize(wr.Unmarshal(plain, charged ? &hold : nullptr));
    qv::inputs::promremote::TagMap request_tags;
    auto pts = conv.Parse(wr, request_tags, absl::Now(), charged ? &points_charge : nullptr);
    points = pts->size();
    benchmark::DoNotOptimize(pts);
  }
  state.counters["points"] = static_cast<double>(points);
  Report(state);
}

// What one request costs the receiver.
void BM_UnsnappyDecodeAndConvert(benchmark::State& state) {
  UnsnappyDecodeAndConvert(state, false);
}
BENCHMARK(BM_UnsnappyDecodeAndConvert)->Unit(benchmark::kMillisecond);

void BM_UnsnappyDecodeAndConvertCharged(benchmark::State& state) {
  UnsnappyDecodeAndConvert(state, true);
}
BENCHMARK(BM_UnsnappyDecodeAndConvertCharged)->Unit(benchmark::kMillisecond);

}  // namespace
