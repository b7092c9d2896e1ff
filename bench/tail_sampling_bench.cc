// Tail sampling on the feed path: feed calls of 50 traces of 20 spans each
// (1000 spans) through the aggregator's Process, which groups them per trace
// and uploads one packet per trace to a loopback stand-in gateway over a
// kept-alive connection. The second case times the grouping alone. Reports
// spans per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "base/sem.h"
#include "base/test_temp_dir.h"
#include "feed/aggr/aggregator.h"
#include "feed/aggregate/tail_sampling.h"
#include "net/testing/stand_in_server.h"
#include "point/point.h"

namespace {

namespace aggr = qv::feed::aggr;
using qv::point::PointRef;

// Log lines are not the path's work: the root logger discards them.
const bool kQuietLog = [] {
  qv::base::Option opt;
  opt.path = "/dev/null";
  opt.level = "error";
  return qv::base::InitRoot(&opt).ok();
}();

constexpr int kTraces = 50;
constexpr int kSpansPerTrace = 20;

std::vector<PointRef> Spans(int call) {
  std::vector<PointRef> pts;
  pts.reserve(kTraces * kSpansPerTrace);
  for (int t = 0; t < kTraces; t++) {
    std::string trace_id = absl::StrCat("4bf92f3577b34da6a3ce929d0e0e", call, "-", t);
    for (int s = 0; s < kSpansPerTrace; s++) {
      auto p = std::make_shared<qv::point::Point>();
      p->SetName("ddtrace");
      p->AddTag("service", "checkout");
      p->AddTag("resource", "/api/cart");
      p->AddTag("status", s == 7 && t % 10 == 0 ? "error" : "ok");
      p->Add("trace_id", trace_id);
      p->Add("span_id", absl::StrCat(s));
      p->Add("start_time", int64_t{1700000000000000} + s * 100);
      p->Add("duration", int64_t{250});
      p->SetUnixNano(1700000000000000000 + s);
      pts.push_back(std::move(p));
    }
  }
  return pts;
}

void BM_ProcessTraces(benchmark::State& state) {
  qv::net::testing::StandInServer gateway;
  gateway.KeepRecords(false);
  qv::base::TestTempDir dir;
  std::ofstream(dir.At("tail-sampling.toml")) << "version = 1\n[trace]\n";
  qv::base::Sem exit;
  aggr::Aggregator a(nullptr, &exit);
  a.Endpoints = {gateway.URL() + "?token=tkn_0123456789abcdef0123456789abcdef"};
  a.LocalConfigDir = dir.path().string();
  a.InitHTTP();
  a.ReloadConfigs();
  std::vector<PointRef> pts = Spans(0);
  for (auto _ : state) {
    auto res = a.Process(qv::point::Category::kTracing, "ddtrace", pts);
    if (!res.ok() || !res->Consumed) state.SkipWithError("upload failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
  state.counters["packets"] = static_cast<double>(gateway.RequestCount());
}
BENCHMARK(BM_ProcessTraces)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PickTrace(benchmark::State& state) {
  std::vector<PointRef> pts = Spans(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::feed::aggregate::PickTrace("ddtrace", pts, 1));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}
BENCHMARK(BM_PickTrace)->Unit(benchmark::kMicrosecond);

}  // namespace
