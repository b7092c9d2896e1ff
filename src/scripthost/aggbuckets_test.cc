/*
 * Tests the metrics and the buckets against a manual clock, so periodic flushes happen only when a
 * test advances it. An Uploads object stands in for the upload function and keeps the points of
 * each call, which Dumps turns into sorted text for comparison. The cases cover flushing by count,
 * by interval and at stop, the precedence of tags, and buckets that have no upload function.
 */
#include "scripthost/aggbuckets.h"

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using point::Category;

// The function from Fn() points back at this object, so it must outlive the bucket set, whose
// destructor may still upload. The tests declare it before the set for that reason.
struct Uploads {
  std::vector<std::vector<point::PointRef>> calls;
  UploadFunc Fn() {
    return [this](Category, const std::string&, std::vector<point::PointRef> pts) {
      calls.push_back(std::move(pts));
      return absl::OkStatus();
    };
  }
  // The points of every call, one Dump per point, sorted.
  std::vector<std::string> Dumps(size_t call) const {
    std::vector<std::string> out;
    // at() throws if the expected upload did not happen, so the test fails instead of reading past
    // the end.
    for (const auto& p : calls.at(call)) {
      std::vector<std::string> items;
      for (const auto& f : p->KVs()) items.push_back(testing::DumpField(*f));
      std::sort(items.begin(), items.end());
      out.push_back(p->Name() + " " + absl::StrJoin(items, " "));
    }
    // Rows come out of unordered maps, so the points need sorting before they can be compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(AggMetric, Aggregates) {
  struct Row {
    const char* agg;
    std::vector<script::Elem> values;
    double want;
  };
  const Row rows[] = {
      {"min", {int64_t{3}, int64_t{1}, int64_t{2}}, 1},
      {"max", {int64_t{3}, int64_t{1}, int64_t{2}}, 3},
      {"avg", {int64_t{3}, int64_t{1}, int64_t{2}}, 2},
      {"sum", {int64_t{3}, int64_t{1}, int64_t{2}}, 6},
      {"set", {int64_t{3}, int64_t{1}, int64_t{2}}, 2},
      {"max", {int64_t{-5}, int64_t{-3}}, 0},  // starts from 0
      {"min", {int64_t{-5}, int64_t{-3}}, -5},
      {"sum", {std::string("abc"), true, std::string("2.5"), 1.5}, 5},
  };
  // In the mixed sum row, the text abc gives 0, true gives 1, and the rest add 2.5 and 1.5, which
  // makes 5.
  for (const Row& r : rows) {
    auto m = NewAggMetric(r.agg);
    for (const auto& v : r.values) m->Append(LooseFloat(v));
    EXPECT_EQ(m->Value(), r.want) << r.agg;
  }
  EXPECT_EQ(NewAggMetric("median"), nullptr);
}

// Uses no interval, so the limit of 3 is the only trigger. The extra tag env=x replaces the global
// env=prod, and the grouping key host replaces the global host=g with h1.
TEST(AggBuckets, CountFlushTagsAndGroups) {
  ManualTimers timers;
  Uploads up;
  AggBuckets set(up.Fn(), {{"host", "g"}, {"env", "prod"}}, timers);
  set.CreateBucket(Category::kMetric, "b", absl::ZeroDuration(), 3, false, {{"env", "x"}});
  auto b = set.GetBucket(Category::kMetric, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->AddMetric("f", "median", {"host"}, {"h1"}, int64_t{1}));  // not counted
  // This key list and the next one land in the same group. The names of the first are kept, and
  // its sum takes the 2 meant for max, giving 1 + 2 = 3.
  EXPECT_TRUE(b->AddMetric("f", "sum", {"ab", "c"}, {"x", "y"}, int64_t{1}));
  EXPECT_TRUE(
      b->AddMetric("f", "max", {"a", "bc"}, {"x", "y"}, int64_t{2}));  // same group, keeps sum
  EXPECT_TRUE(up.calls.empty());
  EXPECT_TRUE(b->AddMetric("f", "sum", {"host"}, {"h1"}, int64_t{5}));  // the third: flush
  ASSERT_EQ(up.calls.size(), 1u);
  EXPECT_EQ(up.Dumps(0), (std::vector<std::string>{
                             "b #ab=s:x #c=s:y #env=s:x #host=s:g f=f:3",
                             "b #env=s:x #host=s:h1 f=f:5",
                         }));
  // Three more adds of 1 reach the limit again; the sum of 3 shows that nothing was left over from
  // the first flush.
  for (int i = 0; i < 3; ++i) b->AddMetric("f", "sum", {"k"}, {"v"}, int64_t{1});
  ASSERT_EQ(up.calls.size(), 2u);  // the count starts again, the aggregates too
  EXPECT_EQ(up.Dumps(1), (std::vector<std::string>{"b #env=s:x #host=s:g #k=s:v f=f:3"}));
}

TEST(AggBuckets, PeriodicFlushKeepValueAndStop) {
  ManualTimers timers;
  Uploads up;
  AggBuckets set(up.Fn(), {}, timers);
  set.CreateBucket(Category::kTracing, "keep", absl::Seconds(10), 0, true, {});
  // The bucket exists already, so the interval stays 10 seconds, the limit 0 and keep_value true;
  // only the extra tag t=2 is taken over.
  set.CreateBucket(Category::kTracing, "keep", absl::Seconds(1), 1, false, {{"t", "2"}});
  auto b = set.GetBucket(Category::kTracing, "keep");
  b->AddMetric("n", "sum", {"k"}, {"v"}, int64_t{2});  // count limit still 0: no flush
  EXPECT_TRUE(up.calls.empty());
  timers.Advance(absl::Seconds(10));
  ASSERT_EQ(up.calls.size(), 1u);
  EXPECT_EQ(up.Dumps(0), (std::vector<std::string>{"keep #k=s:v #t=s:2 n=f:2"}));
  // The kept sum of 2 grows to 5 by the next tick.
  b->AddMetric("n", "sum", {"k"}, {"v"}, int64_t{3});
  timers.Advance(absl::Seconds(10));
  EXPECT_EQ(up.Dumps(1), (std::vector<std::string>{"keep #k=s:v #t=s:2 n=f:5"}));

  set.CreateBucket(Category::kTracing, "plain", absl::Seconds(5), 0, false, {});
  set.CreateBucket(Category::kTracing, "count", absl::ZeroDuration(), 5, false, {});
  set.GetBucket(Category::kTracing, "count")->AddMetric("n", "sum", {"k"}, {"v"}, int64_t{1});
  // The clock goes from 20 to 25 seconds: the plain bucket ticks with no rows, and the kept one is
  // not due until 30.
  timers.Advance(absl::Seconds(5));  // an empty periodic flush uploads nothing
  const size_t before = up.calls.size();
  set.StopAllBukScanner();
  // The two with a scanner upload a final list (the plain one empty); the
  // count-only bucket uploads nothing.
  EXPECT_EQ(up.calls.size(), before + 2);
  EXPECT_EQ(set.GetBucket(Category::kTracing, "keep"), nullptr);
  set.StopAllBukScanner();
  // Long enough for both intervals to pass, so a ticker that had survived the stop would show up
  // as an extra upload.
  timers.Advance(absl::Seconds(20));
  EXPECT_EQ(up.calls.size(), before + 2);
  // The shared pointer keeps the bucket alive after the set has dropped it.
  EXPECT_EQ(b->AddMetric("n", "sum", {"k"}, {"v"}, int64_t{1}), true);  // still safe to hold
}

// Reaches the count limit on the second add, lets the ticker fire, and stops. There are no
// expectations: calling an empty std::function would throw, so getting through is the check.
TEST(AggBuckets, WithoutUploadFunction) {
  ManualTimers timers;
  AggBuckets set(nullptr, {}, timers);
  set.CreateBucket(Category::kLogging, "b", absl::Seconds(1), 2, false, {});
  auto b = set.GetBucket(Category::kLogging, "b");
  for (int i = 0; i < 3; ++i) b->AddMetric("n", "sum", {"k"}, {"v"}, int64_t{1});
  timers.Advance(absl::Seconds(2));
  set.StopAllBukScanner();
}

}  // namespace
}  // namespace qv::scripthost
