/*
 * Drives the feed from the options to the output's Write and checks what comes out: the recorded
 * writes, the log lines and the metrics. Most tests go through DefaultFeeder; those that need a
 * hand-made record, such as one with a measurement, call DoFeed. The fixture brings the
 * process-wide state (output, aggregator, scripts, filter, clock, global tags) to a known start,
 * and a test then installs only the fakes it needs. Tests that check exact counts use source names
 * of their own, so that counts from other tests do not mix in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "absl/strings/str_cat.h"
#include "base/agent_clock.h"
#include "base/global_tags.h"
#include "feed/feed_internal.h"
#include "feed/io.h"
#include "feed/point_filter.h"
#include "feed/recorder.h"
#include "feed/test_util.h"
#include "filter/parser.h"
#include "metrics/test_gather.h"

namespace qv::feed {
namespace {

using point::Category;
using point::KVs;
using ::testing::ElementsAre;
using namespace qv::feed::fake;  // NOLINT

absl::Time g_now = absl::FromUnixNanos(1'700'000'000'000'000'000);
// A plain function, because the clock is a bare function pointer and cannot hold a lambda with
// captures.
absl::Time FixedNow() { return g_now; }

// The same instant as g_now: the feed reads g_now while the tests compare corrected times with
// kNow, so the two must agree.
constexpr int64_t kNow = 1'700'000'000'000'000'000;
// Equal to kTimeCorrectThreshold but an integer, so the cases one nanosecond past the limit are
// exact.
constexpr int64_t kTwoHours = 7'200'000'000'000;

// The state is process-wide, so it is cleared before each test and again after it; otherwise a
// filter, a fixed clock or a global tag would reach the next test. The feeder factory is not among
// the things reset here.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFilePath();
    ResetIO();
    ResetScriptServices();
    SetPointFilter(nullptr);
    CurrentClock() = &FixedNow;
    base::ClearGlobalHostTags();
    base::ClearGlobalElectionTags();
    // Installed after ResetIO, which would throw it away. The test keeps its own pointer, so it
    // can read the writes even after taking the output out of GetIO().
    out = std::make_shared<RecordingOutput>();
    GetIO().foHalvern = out;
  }
  void TearDown() override {
    ResetIO();
    ResetScriptServices();
    SetPointFilter(nullptr);
    CurrentClock() = &base::Now;
    base::ClearGlobalHostTags();
    base::ClearGlobalElectionTags();
  }

  // Goes the whole way through Feed, so options, counting and global tags take part; tests that
  // call DoFeed skip those steps.
  absl::Status FeedPts(Category cat, std::vector<point::PointRef> pts,
                       std::vector<FeedOption> opts) {
    return DefaultFeeder()->Feed(cat, std::move(pts), opts);
  }

  std::shared_ptr<RecordingOutput> out;
};

// Label values are given category first, whatever order feed.cc uses: it passes {name, cat} for
// the feed total but {cat, name} for the adjusted times.
double Metric(const std::string& family, const std::vector<std::string>& labels) {
  return metrics::MetricValue(family, labels);
}

TEST_F(FeedTest, EmptyFeeds) {
  {
    LogSince log;
    EXPECT_TRUE(FeedPts(Category::kMetric, {}, {WithSource("empty-a")}).ok());
    EXPECT_TRUE(out->writes.empty());
    EXPECT_TRUE(log.Has("no point from \"empty-a\"")) << log.Text();
    // The call counts although nothing was written, because Feed counts before DoFeed looks at the
    // points.
    EXPECT_EQ(Metric("quorvel_io_feed_total", {"metric", "empty-a"}), 1);
  }
  {
    // A synchronous record without points reaches the output.
    FeedDataPtr fd = GetFeedData();
    fd->input = "empty-sync";
    fd->syncSend = true;
    EXPECT_TRUE(DoFeed(std::move(fd), std::source_location::current()).ok());
    ASSERT_EQ(out->writes.size(), 1u);
    EXPECT_TRUE(out->writes[0].sync);
    out->fail = absl::UnavailableError("down");
    // The first record was moved into DoFeed, so a second one is needed. Its Write fails, and that
    // status must come back unchanged.
    fd = GetFeedData();
    fd->syncSend = true;
    EXPECT_EQ(DoFeed(std::move(fd), std::source_location::current()).message(), "down");
  }
  {
    // Without an output even a synchronous call is no error: it warns and returns OK.
    GetIO().foHalvern = nullptr;
    LogSince log;
    FeedDataPtr fd = GetFeedData();
    fd->syncSend = true;
    EXPECT_TRUE(DoFeed(std::move(fd), std::source_location::current()).ok());
    EXPECT_TRUE(log.Has("feed output not set, ignored"));
  }
}

// The global "host" is h1 and the point's own is "own", so the cases also show that a point keeps
// its own value. With election on, "zone" must be missing, since the election list replaces the
// host list.
TEST_F(FeedTest, GlobalTags) {
  base::SetGlobalHostTagsByMap({{"host", "h1"}, {"zone", "z1"}});
  base::SetGlobalElectionTagsByMap({{"cluster", "c1"}});
  struct Case {
    std::string name;
    std::vector<FeedOption> opts;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"host tags", {WithSource("tags")}, {{"host", "own"}, {"zone", "z1"}}},
      {"election", {WithSource("tags"), WithElection(true)}, {{"cluster", "c1"}, {"host", "own"}}},
      {"none", {WithSource("tags"), DisableGlobalTags(true)}, {{"host", "own"}}},
      {"null option skipped",
       {FeedOption(), WithSource("tags")},
       {{"host", "own"}, {"zone", "z1"}}},
  };
  for (const Case& c : cases) {
    // The output gathers writes over all cases, so each case starts from an empty list.
    out->writes.clear();
    ASSERT_TRUE(
        FeedPts(Category::kMetric, {Pt("cpu", KVs().AddTag("host", "own").Add("f", 1.0))}, c.opts)
            .ok());
    ASSERT_EQ(out->writes.size(), 1u) << c.name;
    EXPECT_EQ(out->writes[0].pts[0]->MapTags(), c.want) << c.name;
  }

  // Each point owns its tag records: changing one changes no other point.
  out->writes.clear();
  ASSERT_TRUE(FeedPts(Category::kMetric,
                      {Pt("a", KVs().Add("f", 1.0)), Pt("b", KVs().Add("f", 1.0))},
                      {WithSource("tags")})
                  .ok());
  const auto& two = out->writes.at(0).pts;
  // Writes into the tag record itself: if the two points shared records, "b" would read "changed"
  // as well.
  std::get<std::string>(two[0]->KVs().Get("zone")->val) = "changed";
  two[0]->Del("host");
  EXPECT_EQ(two[1]->GetTag("zone"), "z1");
  EXPECT_EQ(two[1]->GetTag("host"), "h1");
  EXPECT_EQ(two[0]->GetTag("zone"), "changed");

  // A change between two feeds reaches the second one.
  base::SetGlobalHostTags("zone", "z2");
  out->writes.clear();
  ASSERT_TRUE(FeedPts(Category::kMetric, {Pt("cpu", KVs().Add("f", 1.0))}, {WithSource("t")}).ok());
  // The changed tag moves the tagger's version, and the second feed rebuilds its copies before
  // attaching. With stale copies this would still read z1.
  EXPECT_EQ(out->writes[0].pts[0]->GetTag("zone"), "z2");
}

// More global tags than one lookup pass takes and more points than share one
// block of tag records: every point still gets each tag it lacks, after its
// own entries and in the tags' order, and keeps its own value of a key.
TEST_F(FeedTest, ManyGlobalTagsOnManyPoints) {
  constexpr int kTags = 70;
  constexpr int kPoints = 150;
  std::map<std::string, std::string> global;
  for (int t = 0; t < kTags; ++t) global[absl::StrCat("k", t)] = absl::StrCat("g", t);
  base::SetGlobalHostTagsByMap(global);
  std::vector<point::PointRef> pts;
  for (int i = 0; i < kPoints; ++i) {
    // A null point in the middle must stay at its index and not disturb the points after it.
    if (i == 70) {
      pts.push_back(nullptr);
      continue;
    }
    KVs kvs;
    kvs.Add("f", 1.0);
    // Every third point already has every tag; the others one of their own.
    if (i % 3 == 0) {
      for (const auto& [k, v] : global) kvs.AddTag(k, "own");
    } else {
      // The index wraps at 70, so point 71 carries k1 and must get the 69 other tags from the
      // feed.
      kvs.AddTag(absl::StrCat("k", i % kTags), "own");
    }
    pts.push_back(Pt("cpu", std::move(kvs)));
  }
  ASSERT_TRUE(FeedPts(Category::kMetric, std::move(pts), {WithSource("many")}).ok());
  ASSERT_EQ(out->writes.size(), 1u);
  const auto& got = out->writes[0].pts;
  ASSERT_EQ(got.size(), static_cast<size_t>(kPoints));
  for (int i = 0; i < kPoints; ++i) {
    if (i == 70) {
      EXPECT_EQ(got[i], nullptr);
      continue;
    }
    std::map<std::string, std::string> want = global;
    std::vector<std::string> appended;
    if (i % 3 == 0) {
      for (auto& [k, v] : want) v = "own";
    } else {
      const std::string own = absl::StrCat("k", i % kTags);
      want[own] = "own";
      // The map sorts keys as text, so the expected order is k0, k1, k10, k11 and not by number.
      for (const auto& [k, v] : global) {
        if (k != own) appended.push_back(k);
      }
    }
    EXPECT_EQ(got[i]->MapTags(), want) << "point " << i;
    const point::KVs& kvs = got[i]->KVs();
    // Field "f" plus 70 own tags makes 71 entries with nothing appended; "f" plus one own tag
    // makes 2, with 69 appended. Both end at 71.
    const size_t own_entries = i % 3 == 0 ? kTags + 1 : 2;
    ASSERT_EQ(kvs.Len(), own_entries + appended.size()) << "point " << i;
    for (size_t a = 0; a < appended.size(); ++a) {
      // Checks positions and not just presence: the first appended tag must sit right after the
      // point's own entries.
      EXPECT_EQ(kvs[own_entries + a]->key, appended[a]) << "point " << i;
    }
  }
  // The points of one block still own their records.
  std::get<std::string>(got[1]->KVs().Get("k0")->val) = "changed";
  // Points 1 and 2 own k1 and k2, so both took k0 from the feed and would show a shared record.
  EXPECT_EQ(got[2]->GetTag("k0"), "g0");
}

// Uses DoFeed because no feed option sets the measurement. The same record is sent under two
// categories, and only the metric one is renamed.
TEST_F(FeedTest, MeasurementOverrideOnlyForMetric) {
  for (Category cat : {Category::kMetric, Category::kLogging}) {
    out->writes.clear();
    FeedDataPtr fd = GetFeedData();
    fd->input = "m";
    fd->cat = cat;
    fd->measurement = "renamed";
    fd->pts = {Pt("cpu", KVs().Add("f", 1.0)), Pt("mem", KVs().Add("f", 1.0))};
    ASSERT_TRUE(DoFeed(std::move(fd), std::source_location::current()).ok());
    const std::vector<std::string> want = cat == Category::kMetric
                                              ? std::vector<std::string>{"renamed", "renamed"}
                                              : std::vector<std::string>{"cpu", "mem"};
    EXPECT_EQ(Names(out->writes.at(0).pts), want);
  }
}

// Each case gives the fake aggregator another answer and checks what reaches the output and what
// reaches the recorder. The recorder is on throughout, so the zeros show that only consumed points
// are recorded.
TEST_F(FeedTest, Aggregator) {
  auto aggr = std::make_shared<FakeAggregator>();
  GetIO().Aggr = aggr;
  auto recorder = std::make_shared<Recorder>();
  base::TestTempDir dir;
  recorder->Enabled = true;
  recorder->Path = dir.path().string();
  recorder->Encoding = "v1";
  GetIO().recorder = recorder;

  struct Case {
    std::string name;
    std::function<absl::StatusOr<ProcessResult>(Category, const std::vector<point::PointRef>&)> fn;
    // One inner list of point names per write: {} means no write at all, {{}} means one write
    // without points.
    std::vector<std::vector<std::string>> want_writes;
    int64_t want_recorded;
  } cases[] = {
      {"error keeps points",
       [](Category, const auto&) -> absl::StatusOr<ProcessResult> {
         return absl::InternalError("no");
       },
       {{"a", "b"}},
       0},
      {"selects and passes",
       [](Category, const auto& pts) -> absl::StatusOr<ProcessResult> {
         // Only "b" is handed back, so "a" must not be written. The two counts are checked against
         // the metrics after the loop.
         return ProcessResult{.Points = {pts[1]}, .SelectedPoints = 2, .BatchPackages = 1};
       },
       {{"b"}},
       0},
      {"empty without consumed still writes",
       [](Category, const auto&) -> absl::StatusOr<ProcessResult> { return ProcessResult{}; },
       {{}},
       0},
      {"consumed records the points before",
       [](Category, const auto&) -> absl::StatusOr<ProcessResult> {
         // Returns no points, yet 2 are recorded: the recorder gets the list as it was before
         // Process.
         return ProcessResult{.TailSamplingPackages = 1, .Consumed = true};
       },
       {},
       2},
  };
  for (const Case& c : cases) {
    out->writes.clear();
    aggr->fn = c.fn;
    // The recorder's total grows over the cases, so each case compares the difference.
    const int64_t recorded = recorder->totalRecordedPoints.load();
    ASSERT_TRUE(FeedPts(Category::kTracing,
                        {Pt("a", KVs().Add("f", 1.0)), Pt("b", KVs().Add("f", 1.0))},
                        {WithSource("aggr")})
                    .ok())
        << c.name;
    std::vector<std::vector<std::string>> got;
    for (const auto& w : out->writes) got.push_back(Names(w.pts));
    EXPECT_EQ(got, c.want_writes) << c.name;
    EXPECT_EQ(recorder->totalRecordedPoints.load() - recorded, c.want_recorded) << c.name;
  }
  EXPECT_EQ(Metric("quorvel_io_aggr_selected_point_total", {"tracing", "aggr"}), 2);
  EXPECT_EQ(Metric("quorvel_io_aggr_batch_package_total", {"tracing", "aggr"}), 1);
  EXPECT_EQ(Metric("quorvel_io_aggr_tail_sampling_package_total", {"tracing", "aggr"}), 1);
  // Four cases give four samples, since the cost is observed for a failed Process as well.
  EXPECT_EQ(metrics::FindMetric("quorvel_io_aggr_process_cost_seconds", {"tracing", "aggr"})
                ->summary()
                .sample_count(),
            4u);
}

// The table calls CorrectPointTime directly with times on both sides of the limit and at the ends
// of int64; the rest goes through the feed. Exactly two hours away stays, one nanosecond more is
// corrected.
TEST_F(FeedTest, TimeCorrection) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t t;
    bool corrected;
  } cases[] = {
      {kNow, false},
      {kNow - kTwoHours, false},
      {kNow + kTwoHours, false},
      {kNow - kTwoHours - 1, true},
      {kNow + kTwoHours + 1, true},
      {0, true},
      {max, true},
      {min, true},
  };
  for (const Case& c : cases) {
    std::vector<point::PointRef> pts = {Pt("p", KVs().Add("f", 1.0), c.t)};
    EXPECT_EQ(CorrectPointTime(pts, kNow, kTimeCorrectThreshold), c.corrected ? 1 : 0) << c.t;
    EXPECT_EQ(pts[0]->UnixNano(), c.corrected ? kNow : c.t);
    EXPECT_EQ(pts[0]->GetI("__orig_time"),
              c.corrected ? std::optional<int64_t>(c.t) : std::nullopt);
  }
  // Saturation at the other end of the range: a clock at the minimum.
  std::vector<point::PointRef> far = {Pt("p", KVs().Add("f", 1.0), max)};
  // The true difference, minimum less maximum, does not fit. Wrapped, it would be 1 and the point
  // would pass as close; saturated, it is the int64 minimum, far beyond the threshold.
  EXPECT_EQ(CorrectPointTime(far, min, kTimeCorrectThreshold), 1);

  // Through the feed: an existing __orig_time stays; the switch turns it off.
  ASSERT_TRUE(FeedPts(Category::kLogging,
                      {Pt("old", KVs().Add("__orig_time", int64_t{42}).Add("f", 1.0), 0),
                       Pt("fresh", KVs().Add("f", 1.0), kNow)},
                      {WithSource("tc")})
                  .ok());
  const auto& pts = out->writes.at(0).pts;
  EXPECT_EQ(pts[0]->UnixNano(), kNow);
  // The point came with 42 and time 0; its time is corrected, but 42 is not overwritten by 0.
  EXPECT_EQ(pts[0]->GetI("__orig_time"), 42);
  // Only "old" counts: "fresh" is at kNow, so its difference is 0.
  EXPECT_EQ(Metric("quorvel_io_point_time_adjusted_total", {"logging", "tc"}), 1);

  GetIO().withTimeCorrect = false;
  out->writes.clear();
  ASSERT_TRUE(
      FeedPts(Category::kLogging, {Pt("old", KVs().Add("f", 1.0), 0)}, {WithSource("tc")}).ok());
  EXPECT_EQ(out->writes.at(0).pts[0]->UnixNano(), 0);
}

// One script run and one filter act on the same call. The script drops "nginx" and creates four
// points, one of them already marked as dropped; the filter takes "spam" from the call's points
// and one of the created metric points. Created and own points must then leave in separate writes.
TEST_F(FeedTest, ScriptsFilterAndCreatedPoints) {
  auto m = std::make_shared<FakeManager>();
  m->Add(Category::kLogging, "nginx", "default", [](point::Point&) {
    FakeRun r;
    r.drop = true;
    // The flag marks a created point as dropped, so "made-dropped" must appear in no write.
    r.subs = {{Category::kMetric, false, Pt("made-metric", KVs().Add("f", 1.0))},
              {Category::kMetric, false, Pt("made-metric-filtered", KVs().Add("f", 1.0))},
              {Category::kObject, false, Pt("made-object", KVs().Add("f", 1.0), 0)},
              {Category::kObject, true, Pt("made-dropped", KVs().Add("f", 1.0))}};
    return r;
  });
  SetManager(m);
  auto filter = std::make_shared<PointFilter>("test");
  auto conds = filter::GetConds("{ measurement = 'made-metric-filtered' }");
  auto drop = filter::GetConds("{ source = 'spam' }");
  ASSERT_TRUE(conds.ok() && drop.ok());
  // Rules go by category name: created metric points meet the "metric" rule, the call's own the
  // "logging" rule, and objects have none.
  filter->Replace("test",
                  {{"metric", std::shared_ptr<const filter::WhereConditions>(std::move(*conds))},
                   {"logging", std::shared_ptr<const filter::WhereConditions>(std::move(*drop))}},
                  {{"metric", "m"}, {"logging", "l"}});
  SetPointFilter(filter);

  ASSERT_TRUE(FeedPts(Category::kLogging,
                      {Pt("nginx", KVs().Add("f", 1.0)), Pt("spam", KVs().Add("f", 1.0)),
                       Pt("keep", KVs().Add("f", 1.0))},
                      {WithSource("scripts")})
                  .ok());
  // Created points go first, one write per category with metric before object, and the call's own
  // points last.
  ASSERT_EQ(out->writes.size(), 3u);
  EXPECT_EQ(out->writes[0].input, "pipeline/create_point");
  EXPECT_EQ(out->writes[0].cat, Category::kMetric);
  EXPECT_EQ(Names(out->writes[0].pts), std::vector<std::string>{"made-metric"});
  EXPECT_EQ(out->writes[1].cat, Category::kObject);
  EXPECT_EQ(Names(out->writes[1].pts), std::vector<std::string>{"made-object"});
  EXPECT_EQ(out->writes[1].pts[0]->UnixNano(), kNow);  // created points are time-corrected
  EXPECT_EQ(out->writes[2].input, "scripts");
  EXPECT_EQ(Names(out->writes[2].pts), std::vector<std::string>{"keep"});

  // Three points went in and one came out: the script's drop and the filter's drop land in the
  // same counter.
  EXPECT_EQ(Metric("quorvel_io_input_filter_point_total", {"logging", "scripts"}), 2);
  // The filtered point was a metric, but it is counted under logging, the category of the call
  // that made it.
  EXPECT_EQ(Metric("quorvel_io_input_filter_point_total", {"logging", "pipeline/create_point"}), 1);
  EXPECT_EQ(Metric("quorvel_io_feed_total", {"metric", "create_point/scripts/metric"}), 1);
  EXPECT_EQ(Metric("quorvel_io_feed_total", {"object", "create_point/scripts/object"}), 1);

  // A failed write of created points is logged; the call's own points still go.
  out->writes.clear();
  out->fail = absl::UnavailableError("queue gone");
  // Limits the failure to the records of created points, so the call's own write can still
  // succeed.
  out->fail_input = "pipeline/create_point";
  LogSince log;
  EXPECT_TRUE(FeedPts(Category::kLogging,
                      {Pt("nginx", KVs().Add("f", 1.0)), Pt("keep", KVs().Add("f", 1.0))},
                      {WithSource("scripts")})
                  .ok());
  // The output lists failed writes too, so all three attempts are seen: metric, object and the
  // call's own.
  EXPECT_EQ(out->writes.size(), 3u);
  EXPECT_TRUE(log.Has("send pts created by the script: queue gone"));

  // The output's failure for the call's own record is the call's failure.
  out->fail_input = "scripts";
  // out->fail is still set from above; only the input it applies to has changed.
  EXPECT_EQ(FeedPts(Category::kLogging, {Pt("keep", KVs().Add("f", 1.0))}, {WithSource("scripts")})
                .message(),
            "queue gone");
}

// No script manager is installed, so the script step fails. The "spam" rule and the point at time
// 0 show that the filter and time correction still run on the untouched points.
TEST_F(FeedTest, ScriptErrorStillFiltersAndCorrects) {
  auto filter = std::make_shared<PointFilter>("t");
  auto conds = filter::GetConds("{ source = 'spam' }");
  filter->Replace(
      "t", {{"logging", std::shared_ptr<const filter::WhereConditions>(std::move(*conds))}}, {});
  SetPointFilter(filter);
  LogSince log;
  ASSERT_TRUE(FeedPts(Category::kLogging,
                      {Pt("spam", KVs().Add("f", 1.0)), Pt("ok", KVs().Add("f", 1.0), 0)},
                      {WithSource("noscript")})
                  .ok());
  EXPECT_TRUE(log.Has("pipeline.RunPl: script manager not ready, ignored")) << log.Text();
  ASSERT_EQ(out->writes.size(), 1u);
  EXPECT_EQ(Names(out->writes[0].pts), std::vector<std::string>{"ok"});
  EXPECT_EQ(out->writes[0].pts[0]->UnixNano(), kNow);
}

// The script does run and creates a point, but without an output that point must be neither sent
// nor counted.
TEST_F(FeedTest, NoOutput) {
  GetIO().foHalvern = nullptr;
  auto m = std::make_shared<FakeManager>();
  m->Add(Category::kLogging, "x", "", [](point::Point&) {
    FakeRun r;
    r.subs = {{Category::kMetric, false, Pt("made", KVs().Add("f", 1.0))}};
    return r;
  });
  SetManager(m);
  LogSince log;
  EXPECT_TRUE(
      FeedPts(Category::kLogging, {Pt("x", KVs().Add("f", 1.0))}, {WithSource("noout")}).ok());
  EXPECT_TRUE(log.Has("feed output not set, ignored"));
  // The output is checked before the loop over created points, so this count stays at 0.
  EXPECT_EQ(Metric("quorvel_io_feed_total", {"metric", "create_point/noout/metric"}), 0);

  LogSince log2;
  DefaultFeeder()->FeedLastError("bad", {});
  EXPECT_TRUE(log2.Has("feed output not set, ignored"));
}

// A category outside the enum and a null point go through tagging, the filter and time correction.
// The category must reach the output as the same number, while the metrics and the filter rule
// know it as "unknown".
TEST_F(FeedTest, UnknownCategoryAndNullPoints) {
  base::SetGlobalHostTags("host", "h1");
  auto filter = std::make_shared<PointFilter>("t");
  filter->Replace("t",
                  {{"unknown", std::shared_ptr<const filter::WhereConditions>(
                                   std::move(*filter::GetConds("{ category = 'x' }")))}},
                  {});
  SetPointFilter(filter);
  const auto odd = static_cast<Category>(99);
  ASSERT_TRUE(FeedPts(odd, {nullptr, Pt("p", KVs().Add("f", 1.0), 0)}, {WithSource("odd")}).ok());
  ASSERT_EQ(out->writes.size(), 1u);
  EXPECT_EQ(out->writes[0].cat, odd);
  ASSERT_EQ(out->writes[0].pts.size(), 2u);  // nothing accepted is lost
  EXPECT_EQ(out->writes[0].pts[1]->GetTag("host"), "h1");
  // The point was at time 0, so the null before it did not stop the correction.
  EXPECT_EQ(out->writes[0].pts[1]->UnixNano(), kNow);
  EXPECT_EQ(Metric("quorvel_io_feed_total", {"unknown", "odd"}), 1);
}

TEST_F(FeedTest, LastErrorGoesToOutput) {
  DefaultFeeder()->FeedLastError("disk full", {});
  EXPECT_THAT(out->last_errors, ElementsAre("disk full"));
}

TEST_F(FeedTest, UnnamedFeedDependsOnPoolState) {
  // A new record has no name: warned about and counted under "".
  DrainFeedDataPool();
  {
    LogSince log;
    ASSERT_TRUE(DefaultFeeder()->Feed(Category::kNetwork, {Pt("n", KVs().Add("f", 1.0))}).ok());
    EXPECT_TRUE(log.Has("feed with no name, file: ")) << log.Text();
    // The default caller argument is evaluated where Feed is called, so the warning names this
    // file and not feed.cc.
    EXPECT_TRUE(log.Has("feed_test.cc")) << log.Text();
    EXPECT_EQ(out->writes.at(0).input, "");
  }
  // A recycled one reads "unknown" and is not warned about.
  out->writes.clear();
  {
    LogSince log;
    // The first call's record is back in the pool by now, and the reset on its return gave it the
    // name "unknown".
    ASSERT_TRUE(DefaultFeeder()->Feed(Category::kNetwork, {Pt("n", KVs().Add("f", 1.0))}).ok());
    EXPECT_FALSE(log.Has("feed with no name"));
    EXPECT_EQ(out->writes.at(0).input, "unknown");
  }
}

// The source is given twice to show that the later option wins, so every count below is looked up
// under "counts".
TEST_F(FeedTest, CountsAndOptions) {
  auto opt = std::make_shared<LogOption>();
  ASSERT_TRUE(
      FeedPts(Category::kLogging, {Pt("a", KVs().Add("f", 1.0)), Pt("b", KVs().Add("f", 1.0))},
              {WithSource("first"), WithSource("counts"), WithCollectCost(absl::Milliseconds(250)),
               WithStorageIndex("idx"), WithInputVersion("1.2"), WithPipelineOption(opt)})
          .ok());
  EXPECT_EQ(out->writes.at(0).input, "counts");
  EXPECT_EQ(Metric("quorvel_io_feed_total", {"logging", "counts"}), 1);
  auto feed_point = metrics::FindMetric("quorvel_io_feed_point", {"logging", "counts"});
  ASSERT_TRUE(feed_point.has_value());
  // One call with two points is a single observation of 2.
  EXPECT_EQ(feed_point->summary().sample_sum(), 2);
  auto cost = metrics::FindMetric("quorvel_input_collect_latency_seconds", {"logging", "counts"});
  ASSERT_TRUE(cost.has_value());
  // The cost was given as 250 milliseconds and is observed in seconds.
  EXPECT_DOUBLE_EQ(cost->summary().sample_sum(), 0.25);
  // This timestamp comes from the real clock and not from FixedNow, so only a lower bound can be
  // checked.
  EXPECT_GT(Metric("quorvel_io_last_feed_timestamp_seconds", {"logging", "counts"}), 1.6e9);
  EXPECT_EQ(FeedSource({"v1-write", "logging", "idx"}), "v1-write.logging.idx");

  // Applied to a bare record, so that the fields themselves can be read without going through an
  // output.
  FeedData fd;
  for (const FeedOption& o : {WithStorageIndex("idx"), WithInputVersion("1.2"),
                              WithPipelineOption(opt), DisableGlobalTags(true)}) {
    o.Apply(fd);
  }
  EXPECT_EQ(fd.GetStorageIndex(), "idx");
  EXPECT_EQ(fd.version, "1.2");
  EXPECT_EQ(fd.plOption, opt);
  EXPECT_TRUE(fd.NoGlobalTags());
}

// The replacement fails with a status of its own, so the result of Feed tells which feeder served
// the call.
TEST_F(FeedTest, FactoryIsReplaceable) {
  class Nop : public Feeder {
   public:
    absl::Status Feed(Category, std::vector<point::PointRef>, const std::vector<FeedOption>&,
                      std::source_location) override {
      return absl::AbortedError("nop");
    }
    void FeedLastError(const std::string&, const std::vector<LastErrorOption>&) override {}
  };
  SetFeederFactory([] { return std::shared_ptr<Feeder>(std::make_shared<Nop>()); });
  EXPECT_EQ(DefaultFeeder()->Feed(Category::kMetric, {}).message(), "nop");
  // Restores the default for the tests that follow too, as the fixture does not touch the factory.
  SetFeederFactory(nullptr);
  EXPECT_TRUE(DefaultFeeder()->Feed(Category::kMetric, {}).ok());
}

}  // namespace
}  // namespace qv::feed
