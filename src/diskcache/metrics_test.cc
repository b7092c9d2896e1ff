/*
 * Checks the published diskcache_* metrics by gathering the process registry while real caches are
 * open in temporary directories. The tests compare the described and gathered family names with
 * kMetricNames, then read single series by their label values. Since the registry is shared by the
 * process, each lookup names the cache path as its last label.
 */
#include "diskcache/metrics.h"

#include <algorithm>
#include <string>
#include <vector>

#include "diskcache/disk_cache.h"
#include "diskcache/stats.h"
#include "diskcache/test_util.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "metrics/test_gather.h"
#include "metrics/test_promtool.h"

namespace qv::diskcache {
namespace {

using testing::MustOpen;
using testing::TempDir;

std::vector<std::string> Names(const std::vector<metrics::MetricFamily>& fams) {
  std::vector<std::string> out;
  for (const auto& f : fams) {
    // rfind with start 0 can match only at the beginning, so this is a prefix test that drops
    // families of other subsystems.
    if (f.name().rfind("diskcache_", 0) == 0) out.push_back(f.name());
  }
  return out;
}

TEST(DiskCacheMetrics, DescribesTheNineteenFamiliesInOrder) {
  std::vector<std::string> described;
  for (const auto& d : Metrics()->Describe()) described.push_back(d.fq_name);
  EXPECT_EQ(described, std::vector<std::string>(kMetricNames.begin(), kMetricNames.end()));
}

TEST(DiskCacheMetrics, OneSeriesPerOpenCache) {
  TempDir a, b;
  auto ca = MustOpen({WithPath(a.path())});
  // This second cache gets no traffic, so its zero rotate count shows that the counters of the two
  // directories stay apart.
  auto cb = MustOpen({WithPath(b.path()), WithCapacity(1 << 20)});
  ASSERT_TRUE(ca->Put("hello").ok());
  ASSERT_TRUE(ca->Rotate().ok());

  std::vector<metrics::MetricFamily> fams;
  ASSERT_TRUE(metrics::Gather(&fams).ok());
  std::vector<std::string> names = Names(fams);
  std::vector<std::string> want(kMetricNames.begin(), kMetricNames.end());
  // Gathered families are compared in name order, unlike the described ones above, which keep the
  // order of kMetricNames.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);

  EXPECT_EQ(metrics::MetricValue("diskcache_rotate_total", {ca->Path()}), 1);
  EXPECT_EQ(metrics::MetricValue("diskcache_rotate_total", {cb->Path()}), 0);
  EXPECT_EQ(metrics::MetricValue("diskcache_capacity", {cb->Path()}), 1 << 20);
  EXPECT_EQ(metrics::MetricValue("diskcache_datafiles", {ca->Path()}), 1);
  // The four flags come first and the path last, in the order in which DoOpen fills the labels.
  EXPECT_EQ(metrics::MetricValue("diskcache_open_time",
                                 {"false", "false", "false", "false", ca->Path()}),
            ca->Stats().open_time.load());
  auto put = metrics::FindMetric("diskcache_put_latency", {ca->Path()});
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->summary().sample_count(), 1u);
  auto wait = metrics::FindMetric("diskcache_lock_wait_seconds", {"write", ca->Path()});
  ASSERT_TRUE(wait.has_value());
  EXPECT_EQ(wait->histogram().bucket_size(), static_cast<int>(kLockWaitBuckets.size()));
  EXPECT_GE(wait->histogram().sample_count(), 1u);

  if (metrics::HavePromtool()) {
    metrics::PromtoolResult r = metrics::RunPromtool(metrics::WriteText(fams));
    EXPECT_NE(r.exit_code, 1) << r.output;  // 1: the text did not parse
    EXPECT_EQ(r.faults, "");
  }
}

TEST(DiskCacheMetrics, SeriesGoWithTheCache) {
  TempDir dir;
  std::string path;
  {
    auto c = MustOpen({WithPath(dir.path())});
    // The path is copied out because the cache is gone by the time of the last lookup.
    path = c->Path();
    EXPECT_TRUE(metrics::FindMetric("diskcache_size", {path}).has_value());
  }
  EXPECT_FALSE(metrics::FindMetric("diskcache_size", {path}).has_value());
}

}  // namespace
}  // namespace qv::diskcache
