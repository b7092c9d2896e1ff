// The feed itself, per point: 1000-point metric batches (10 tags, 10 fields)
// through global tags, time correction and 10 filter conditions that none of
// the points matches, into an output that keeps the records. Building the
// batches and freeing what the output kept are outside the timing, as they
// are not the feed's work. Variants: every point needing time correction, no
// filter, and eight threads feeding at once (tag lock and metric contention).

#include <benchmark/benchmark.h>

#include <mutex>

#include "base/global_tags.h"
#include "base/logger.h"
#include "feed/feed.h"
#include "feed/io.h"
#include "feed/point_filter.h"
#include "filter/parser.h"
#include "point/point.h"

namespace qv::feed {
namespace {

constexpr int kBatch = 1000;

// Log lines are not the feed's work either: the root logger discards them.
const bool kQuietLog = [] {
  base::Option opt;
  opt.path = "/dev/null";
  opt.level = "error";
  return base::InitRoot(&opt).ok();
}();

class KeepingOutput : public FeederOutputer {
 public:
  base::Chan<FeedDataPtr>* Reader(point::Category) override { return nullptr; }
  absl::Status Write(FeedDataPtr fd) override {
    std::lock_guard lock(mu);
    kept.push_back(std::move(fd));
    return absl::OkStatus();
  }
  void WriteLastError(const std::string&, const std::vector<LastErrorOption>&) override {}
  void Clear() {
    std::vector<FeedDataPtr> old;
    {
      std::lock_guard lock(mu);
      old.swap(kept);
    }
  }
  std::mutex mu;
  std::vector<FeedDataPtr> kept;
};

std::vector<point::PointRef> Batch(int64_t ns) {
  std::vector<point::PointRef> pts;
  pts.reserve(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    point::KVs kvs;
    for (int t = 0; t < 10; ++t)
      kvs.AddTag("tag" + std::to_string(t), "value-" + std::to_string(i % 50));
    for (int f = 0; f < 10; ++f) kvs.Add("field" + std::to_string(f), i * 0.5 + f);
    auto p = point::NewPoint("cpu", std::move(kvs));
    p->SetUnixNano(ns);
    pts.push_back(std::move(p));
  }
  return pts;
}

std::string TenConditions() {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    if (i) text += "; ";
    text += "{ measurement = 'mem" + std::to_string(i) + "' and tag1 in ['a', 'b'] }";
  }
  return text;
}

std::shared_ptr<KeepingOutput> Setup(bool with_filter) {
  ResetIO();
  auto out = std::make_shared<KeepingOutput>();
  GetIO().foHalvern = out;
  base::SetGlobalHostTagsByMap(
      {{"host", "web-01"}, {"zone", "eu-1"}, {"env", "prod"}, {"team", "core"}, {"dc", "fra"}});
  if (with_filter) {
    auto f = std::make_shared<PointFilter>("bench");
    auto conds = filter::GetConds(TenConditions());
    f->Replace("bench",
               {{"metric", std::shared_ptr<const filter::WhereConditions>(std::move(*conds))}},
               {{"metric", "ten"}});
    SetPointFilter(f);
  } else {
    SetPointFilter(nullptr);
  }
  return out;
}

void Run(benchmark::State& state, bool with_filter, bool all_corrected, bool tags = true,
         bool time_correct = true) {
  static std::shared_ptr<KeepingOutput> out;
  if (state.thread_index() == 0) {
    out = Setup(with_filter);
    GetIO().withTimeCorrect = time_correct;
  }
  const std::vector<FeedOption> opts = {WithSource("bench"), WithElection(false),
                                        DisableGlobalTags(!tags)};
  for (auto _ : state) {
    state.PauseTiming();
    if (state.thread_index() == 0) out->Clear();
    const int64_t ns = absl::ToUnixNanos(absl::Now()) - (all_corrected ? 3 * 7'200'000'000'000 : 0);
    std::vector<point::PointRef> pts = Batch(ns);
    state.ResumeTiming();
    benchmark::DoNotOptimize(DefaultFeeder()->Feed(point::Category::kMetric, std::move(pts), opts));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  if (state.thread_index() == 0) {
    out->Clear();
    SetPointFilter(nullptr);
    ResetIO();
  }
}

void BM_Feed(benchmark::State& state) { Run(state, true, false); }
void BM_FeedAllTimesCorrected(benchmark::State& state) { Run(state, true, true); }
void BM_FeedNoFilter(benchmark::State& state) { Run(state, false, false); }
// The steps alone: nothing but the record, counts and output; then with the
// global tags only.
void BM_FeedBare(benchmark::State& state) { Run(state, false, false, false, false); }
void BM_FeedTagsOnly(benchmark::State& state) { Run(state, false, false, true, false); }

BENCHMARK(BM_Feed)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1500);
BENCHMARK(BM_FeedAllTimesCorrected)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1500);
BENCHMARK(BM_FeedNoFilter)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1500);
BENCHMARK(BM_FeedBare)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1500);
BENCHMARK(BM_FeedTagsOnly)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1500);
BENCHMARK(BM_Feed)->Unit(benchmark::kMicrosecond)->Threads(8)->UseRealTime()->Iterations(200);

}  // namespace
}  // namespace qv::feed
