/*
 * Tests the runtime collector through a registry of its own, and the error reports through the
 * process-wide vectors. Because those vectors keep their contents from test to test, the error
 * tests note the state at their start and check only the change. They cover how option makers fill
 * an error, how feeds are counted and stamped, and how long texts and many distinct errors are
 * bounded.
 */
#include "metrics/runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "metrics.pb.h"

namespace qv::metrics {
namespace {

// The result points into fams and is valid only while that vector is unchanged; null means no such
// family.
const MetricFamily* Find(const std::vector<MetricFamily>& fams, std::string_view name) {
  for (const auto& f : fams) {
    if (f.name() == name) return &f;
  }
  return nullptr;
}

TEST(RuntimeCollector, EmitsTheProcessFigures) {
  Registry reg;
  // A zero interval spares the test the one-second CPU wait.
  RuntimeCollector collector(absl::ZeroDuration());
  ASSERT_TRUE(reg.Register(&collector).ok());
  std::vector<MetricFamily> fams;
  ASSERT_TRUE(reg.Gather(&fams).ok());
  for (std::string_view name :
       {"quorvel_tasks", "quorvel_mem_stat", "quorvel_gc_summary_seconds",
        "quorvel_heap_alloc_bytes", "quorvel_sys_alloc_bytes", "quorvel_runtime_mem_usage",
        "quorvel_cpu_usage", "quorvel_open_files", "quorvel_cpu_cores", "quorvel_uptime_seconds",
        "quorvel_data_overuse", "quorvel_process_ctx_switch_total"}) {
    EXPECT_NE(Find(fams, name), nullptr) << name;
  }
  // Classes that read 0 are emitted too, so all 14 rows count.
  EXPECT_EQ(Find(fams, "quorvel_runtime_mem_usage")->metric_size(), 14);
  EXPECT_EQ(Find(fams, "quorvel_mem_stat")->metric_size(), 6);
  const auto& uptime = Find(fams, "quorvel_uptime_seconds")->metric(0);
  ASSERT_EQ(uptime.label_size(), 10);
  // Collect lists "docker" second, yet "branch" is expected here: gathered labels are ordered by
  // name.
  EXPECT_EQ(uptime.label(0).name(), "auto_update");
  EXPECT_EQ(uptime.label(1).name(), "branch");
  EXPECT_GE(Find(fams, "quorvel_open_files")->metric(0).gauge().value(), 1);
}

TEST(LastError, OptionsFillEachOther) {
  LastError e = NewLastError();
  WithLastErrorSource{"x"}(&e);
  EXPECT_EQ(e.Input, "x");
  EXPECT_EQ(e.Source, "x");

  LastError both = NewLastError();
  WithLastErrorInput{"a"}(&both);
  // Input is already "a" by now, so the source replaces only its own field.
  WithLastErrorSource{"b"}(&both);
  EXPECT_EQ(both.Input, "a");
  EXPECT_EQ(both.Source, "b");

  LastError only = NewLastError();
  WithLastErrorInput{"a"}(&only);
  EXPECT_EQ(only.Source, "a");
  WithLastErrorCategory{{"metric", "logging"}}(&only);
  EXPECT_EQ(only.Categories.size(), 2u);
}

TEST(LastError, FeedCountsAndStamps) {
  // The vectors are the process's own, which other tests of this program
  // feed too: count from what is there.
  const double before = ErrorCountVec()->WithLabelValues({"not-set", "unknown"})->Value();
  std::vector<MetricFamily> fams;
  LastErrorVec()->Collect(&fams);
  const int children = fams[0].metric_size();
  // Three feeds with two distinct texts: the counter rises by 3, but only two last-error series
  // appear. With no category given, they are filed under "unknown".
  FeedLastError("crash_cpu", "boom");
  FeedLastError("crash_cpu", "boom");
  FeedLastError("crash_cpu", "other");
  EXPECT_EQ(ErrorCountVec()->WithLabelValues({"not-set", "unknown"})->Value(), before + 3);
  const double stamp =
      LastErrorVec()->WithLabelValues({"not-set", "not-set", "unknown", "boom"})->Value();
  EXPECT_NEAR(stamp, absl::ToUnixSeconds(absl::Now()), 5);
  fams.clear();
  LastErrorVec()->Collect(&fams);
  EXPECT_EQ(fams[0].metric_size(), children + 2);
}

// Reports come from outside: a long text is cut at a character boundary, and
// past the bound new series fold into one.
TEST(LastError, OutsideReportsStayBounded) {
  std::vector<MetricFamily> fams;
  LastErrorVec()->Collect(&fams);
  const int children = fams[0].metric_size();
  LastError e = NewLastError();
  e.Input = "bounded_in";
  // Two-byte characters, so that the cut falls inside one.
  std::string long_text = "x";
  for (int i = 0; i < 1000; ++i) long_text += "\xc3\xa9";
  CountLastError(e, "metric", long_text);
  // The text has 2001 bytes, and its two-byte characters start at odd offsets. One starts at 1023
  // and would end past the 1024 limit, so it is dropped whole and 1023 bytes remain.
  const std::string cut = long_text.substr(0, kMaxErrorText - 1);
  EXPECT_GT(LastErrorVec()->WithLabelValues({"bounded_in", "not-set", "metric", cut})->Value(), 0);
  // 266 distinct texts exceed the bound of 256 even if no series existed before.
  for (size_t i = 0; i < kMaxErrorSeries + 10; ++i) {
    CountLastError(e, "metric", "failure " + std::to_string(i));
  }
  fams.clear();
  LastErrorVec()->Collect(&fams);
  // The extra 1 is the series that the overflow folds into. This is an upper limit because earlier
  // reports may have used up part of the bound.
  EXPECT_LE(fams[0].metric_size(), children + static_cast<int>(kMaxErrorSeries) + 1);
  const std::string other(kOtherErrors);
  // Folding replaces input, source and error but keeps the category.
  EXPECT_GT(LastErrorVec()->WithLabelValues({other, other, "metric", other})->Value(), 0);
}

}  // namespace
}  // namespace qv::metrics
