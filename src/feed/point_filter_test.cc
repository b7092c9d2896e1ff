/*
 * Exercises the filter from single conditions up to whole feeds. Conds and Matches parse a
 * condition text and evaluate it on one point, which covers the extra keys and value kinds; the
 * PointFilter tests then check kept points, metrics and the debug log. The last test feeds from
 * several threads during swaps and judges consistency from what reached the recording output.
 * Filter, feed state and log switch are process-wide, so tests that change them put them back.
 */
#include "feed/point_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "feed/io.h"
#include "feed/test_util.h"
#include "filter/parser.h"
#include "metrics/test_gather.h"

namespace qv::feed {
namespace {

using point::Category;
using point::KVs;
using namespace qv::feed::fake;  // NOLINT

// A text that does not parse fails the test and gives null, which FilterPts treats like a category
// without conditions.
std::shared_ptr<const filter::WhereConditions> Conds(const std::string& text) {
  auto c = filter::GetConds(text);
  EXPECT_TRUE(c.ok()) << text << ": " << c.status();
  return c.ok() ? std::shared_ptr<const filter::WhereConditions>(std::move(*c)) : nullptr;
}

// Returns false for an unparsable condition too, but Conds has already recorded a failure, so a
// case expecting false cannot pass by accident.
bool Matches(const std::string& cond, Category cat, const point::Point& pt) {
  auto c = Conds(cond);
  return c && CheckPointFiltered(*c, cat, pt).first;
}

TEST(FilterKVs, ExtraKeysByCategory) {
  struct Case {
    Category cat;
    std::string key;  // the key presenting the measurement name, "" for none
  } cases[] = {
      {Category::kMetric, "measurement"},
      {Category::kMetricDeprecated, "measurement"},
      {Category::kNetwork, "source"},
      {Category::kKeyEvent, "source"},
      {Category::kObjectChange, "source"},
      {Category::kLogging, "source"},
      {Category::kRUM, "source"},
      {Category::kDialTesting, "source"},
      {Category::kObject, "class"},
      {Category::kCustomObject, "class"},
      {Category::kTracing, ""},
      {Category::kUnknown, ""},
      {Category::kSecurity, ""},
      {Category::kProfiling, ""},
      {Category::kExecutionLog, ""},
      {Category::kLLM, ""},
      {Category::kDynamicHV, ""},
      {static_cast<Category>(99), ""},
  };
  // The point has only the field f, so a match on one of the three name keys can come only from
  // the extra key.
  auto pt = Pt("nm", KVs().Add("f", 1.0));
  for (const Case& c : cases) {
    const std::string cat(point::String(c.cat));
    EXPECT_TRUE(Matches("{ category = '" + cat + "' }", c.cat, *pt)) << cat;
    for (const std::string key : {"measurement", "source", "class"}) {
      // Exactly one key may match for a category that has one. For "" the comparison is false for
      // all three keys, so none of them may match.
      EXPECT_EQ(Matches("{ " + key + " = 'nm' }", c.cat, *pt), key == c.key) << cat << " " << key;
    }
  }
}

TEST(FilterKVs, OwnKeysAndValueKinds) {
  // The value of big is 2^63, one more than the largest int64, so it can only be held as an
  // unsigned field.
  auto pt = Pt("nm", KVs()
                         .AddTag("source", "tagged")
                         .AddTag("category", "mine")
                         .Add("status", int64_t{500})
                         .Add("load", 0.5)
                         .Add("up", true)
                         .Add("big", uint64_t{1} << 63)
                         .Add("msg", std::string("hello")));
  // Commas join terms of one condition and semicolons separate conditions. With load at 0.5, "{
  // load > 1.0 }; { up = true }" fails its first condition and still matches through the second.
  struct Case {
    std::string cond;
    bool want;
  } cases[] = {
      {"{ source = 'nm' }", false},  // the point's own tag shadows the extra key
      {"{ source = 'tagged' }", true},
      {"{ category = 'mine' }", true},
      {"{ status = 500 }", true},
      {"{ status > 499 and load < 1.0 }", true},
      {"{ status = 500, load > 1.0 }", false},  // all of one condition must hold
      {"{ load > 1.0 }; { up = true }", true},  // any condition drops
      {"{ big != nil, load > 0.25 }", true},
      {"{ msg match ['^hel'] }", true},
      {"{ missing = 'x' }", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Matches(c.cond, Category::kLogging, *pt), c.want) << c.cond;
}

TEST(PointFilter, DropsMatchesAndCounts) {
  PointFilter f("local");
  f.Replace("local", {{"metric", Conds("{ measurement = 'drop-me' }")}},
            {{"metric", "{ measurement = 'drop-me' }"}});
  std::vector<point::PointRef> pts = {
      Pt("a", KVs().Add("f", 1.0)), Pt("drop-me", KVs().Add("f", 1.0)),
      Pt("b", KVs().Add("f", 1.0)), Pt("drop-me", KVs().Add("f", 2.0))};
  // The vector is passed by copy, so dropping points clears only the copy's references and pts
  // still holds all four for the calls below.
  EXPECT_EQ(Names(f.FilterPts(Category::kMetric, pts)), (std::vector<std::string>{"a", "b"}));
  const std::vector<std::string> labels = {"metric", "{ measurement = 'drop-me' }", "local"};
  // Exact values work because no other test here uses this combination of labels: four points went
  // in and two were dropped.
  EXPECT_EQ(metrics::MetricValue("quorvel_filter_point_total", labels), 4);
  EXPECT_EQ(metrics::MetricValue("quorvel_filter_point_dropped_total", labels), 2);
  EXPECT_EQ(metrics::FindMetric("quorvel_filter_latency_seconds", labels)->summary().sample_count(),
            1u);

  // A category without conditions: every point, no metric.
  EXPECT_EQ(f.FilterPts(Category::kLogging, pts).size(), 4u);
  // FilterPts returned before touching WithLabelValues, so the series was never created. The
  // middle label is empty because logging has no raw text.
  EXPECT_FALSE(metrics::FindMetric("quorvel_filter_point_total", {"logging", "", "local"}));
  // A logging point has no "measurement" key.
  f.Replace("local", {{"logging", Conds("{ measurement = 'drop-me' }")}}, {});
  // This time a condition set is found and evaluated, yet even the points named drop-me stay,
  // because a missing key does not equal the text.
  EXPECT_EQ(f.FilterPts(Category::kLogging, pts).size(), 4u);
}

TEST(PointFilter, SinkDetailLogsDroppedPoints) {
  LogFilePath();
  PointFilter f;
  f.Replace("", {{"metric", Conds("{ measurement = 'x' }")}}, {});
  SetSinkDetail(true);
  LogSince log;
  f.FilterPts(Category::kMetric, {Pt("x", KVs().AddTag("t", "v").Add("f", 1.0))});
  // Switched off before the check so that later tests do not log their dropped points.
  SetSinkDetail(false);
  EXPECT_TRUE(log.Has("(sink_detail) filtered point: (metric) (")) << log.Text();
}

// Conditions swapped from one thread while eight threads feed: each pass
// sees one whole set (scripts/tsan.sh runs this under ThreadSanitizer). The
// swap replaces the conditions of the installed filter, or installs a new
// filter while passes still use the old one, which they keep alive.
TEST(PointFilterConcurrency, SwapWhileFeeding) {
  // Parsed once up front; each swap then copies only shared pointers to the immutable conditions.
  const auto drop_a = Conds("{ measurement = 'a' }");
  const auto drop_b = Conds("{ measurement = 'b' }");
  auto conds = [&](bool even) { return ConditionMap{{"metric", even ? drop_a : drop_b}}; };
  auto raw = [](bool even) {
    return std::map<std::string, std::string>{{"metric", even ? "a" : "b"}};
  };
  struct Case {
    const char* swap;
    std::function<void(PointFilter& installed, bool even)> run;
  };
  const Case cases[] = {
      {"conditions replaced",
       [&](PointFilter& f, bool even) { f.Replace("swap", conds(even), raw(even)); }},
      {"filter installed anew",
       [&](PointFilter&, bool even) {
         auto next = std::make_shared<PointFilter>("swap");
         // The conditions go in before the filter is published. The other way round, a pass could
         // find it empty and keep all three points.
         next->Replace("swap", conds(even), raw(even));
         SetPointFilter(std::move(next));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swap);
    LogFilePath();
    ResetIO();
    auto out = std::make_shared<RecordingOutput>();
    // Set before any feeder starts, since feeds read this state without a lock.
    GetIO().foHalvern = out;
    auto f = std::make_shared<PointFilter>("swap");
    SetPointFilter(f);
    // Also has to come before the feeders, or the first passes would run without conditions and
    // write three points.
    f->Replace("swap", conds(true), raw(true));

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      // Even rounds drop a and odd rounds drop b, starting with the set already installed.
      for (int i = 0; !stop.load(); ++i) c.run(*f, i % 2 == 0);
    });
    std::vector<std::thread> feeders;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
      feeders.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          std::vector<point::PointRef> pts = {Pt("a", KVs().Add("f", 1.0)),
                                              Pt("b", KVs().Add("f", 1.0)),
                                              Pt("c", KVs().Add("f", 1.0))};
          if (!DefaultFeeder()
                   ->Feed(Category::kMetric, std::move(pts), {WithSource("swap")})
                   .ok()) {
            // Failures are counted here and checked on the main thread after the joins.
            bad.fetch_add(1);
          }
        }
      });
    }
    // Feeders are joined first so that swapping goes on for as long as they feed. The swapper has
    // to end before the filter is removed, as it could otherwise install another one afterwards.
    for (auto& th : feeders) th.join();
    stop.store(true);
    swapper.join();
    SetPointFilter(nullptr);
    ResetIO();

    EXPECT_EQ(bad.load(), 0);
    // One write per feed: 8 threads with 200 feeds each make 1600.
    ASSERT_EQ(out->writes.size(), 8u * 200u);
    for (const Written& w : out->writes) {
      // One set per pass: exactly one of a and b was dropped, c always kept.
      ASSERT_EQ(w.pts.size(), 2u);
      // Order is kept, so the pair is b, c or a, c and the second is c either way.
      EXPECT_EQ(w.pts[1]->Name(), "c");
    }
  }
}

}  // namespace
}  // namespace qv::feed
