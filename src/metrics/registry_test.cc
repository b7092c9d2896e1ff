/*
 * Exercises the metric vectors and the registry from outside: tests make vectors, register them in
 * a Registry of their own, update children, and compare the gathered families or their text.
 * Vectors live until the process ends, so it is the local Registry that keeps the names of one
 * test from meeting those of another. Two tests differ: the one with generated labels collects a
 * vector directly, and the death test uses the registry of the process. The tests that sleep past
 * a summary's MaxAge depend on real time.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <thread>

#include "metrics.pb.h"
#include "metrics/exposition.h"

namespace qv::metrics {
namespace {

// A failed gather is reported as a test failure, but the text is still returned, so the caller's
// comparison runs too.
std::string GatheredText(Registry& reg) {
  std::vector<MetricFamily> fams;
  EXPECT_TRUE(reg.Gather(&fams).ok());
  return WriteText(fams);
}

TEST(Registry, GatherOrdersFamiliesMetricsAndLabels) {
  Registry reg;
  auto* errors = NewGaugeVec({.Namespace = "quorvel",
                              .Name = "last_err",
                              .Help = "h",
                              .Labels = {"input", "source", "category", "error"}});
  auto* count = NewCounterVec(
      {.Namespace = "quorvel", .Name = "error_total", .Help = "c", .Labels = {"source"}});
  ASSERT_TRUE(reg.Register(errors).ok());
  ASSERT_TRUE(reg.Register(count).ok());
  // "b-in" is created before "a-in", and the gauge was registered before the counter, so an order
  // of creation or registration would fail the checks below.
  errors->WithLabelValues({"b-in", "src", "unknown", "boom"})->Set(2);
  errors->WithLabelValues({"a-in", "src", "unknown", "boom"})->Set(1);
  count->WithLabelValues({"x"})->Inc();
  count->WithLabelValues({"x"})->Add(2);
  count->WithLabelValues({"x"})->Add(-5);  // ignored

  std::vector<MetricFamily> fams;
  ASSERT_TRUE(reg.Gather(&fams).ok());
  ASSERT_EQ(fams.size(), 2u);
  EXPECT_EQ(fams[0].name(), "quorvel_error_total");
  EXPECT_EQ(fams[0].metric(0).counter().value(), 3);
  EXPECT_EQ(fams[1].name(), "quorvel_last_err");
  // The first metric is "a-in", whose value 1 was set second. The variable labels were given as
  // input, source, category, error, so input moves from index 0 to 2.
  const auto& m = fams[1].metric(0);
  ASSERT_EQ(m.label_size(), 4);
  // Labels by name: category, error, input, source; metrics by label values.
  EXPECT_EQ(m.label(0).name(), "category");
  EXPECT_EQ(m.label(1).name(), "error");
  EXPECT_EQ(m.label(2).value(), "a-in");
  EXPECT_EQ(fams[1].metric(1).label(2).value(), "b-in");
}

// The labels of a collected series against the constant labels overlaid by
// the variable ones, over generated names that often meet (a variable label
// shadowing a constant one, a name given twice).
TEST(Registry, CollectedLabelsAreConstantsOverlaidByValues) {
  // The fixed seed gives the same 200 rounds on every run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  // Up to three constant and three variable labels drawn from only five names make shared names
  // frequent.
  const std::vector<std::string> names = {"a", "b", "c", "dd", "e"};
  for (int round = 0; round < 200; ++round) {
    Opts opts{.Name = "gen_" + std::to_string(round), .Help = "h"};
    for (int i = pick(4); i > 0; --i)
      opts.ConstLabels[names[pick(5)]] = "k" + std::to_string(pick(9));
    for (int i = pick(4); i > 0; --i) opts.Labels.push_back(names[pick(5)]);
    auto* vec = NewGaugeVec(opts);
    // A set, because drawing the same values twice must give one child, not two.
    std::set<std::vector<std::string>> children;
    for (int series = pick(5); series > 0; --series) {
      std::vector<std::string> values;
      for (size_t i = 0; i < opts.Labels.size(); ++i)
        values.push_back("v" + std::to_string(pick(3)));
      vec->WithLabelValues(values)->Set(1);
      children.insert(values);
    }
    // A multiset, because different children can end up with equal labels: with Labels {a, a}, the
    // values {v0, v1} and {v2, v1} both leave a=v1, and both series must be counted.
    std::multiset<std::vector<std::pair<std::string, std::string>>> want;
    for (const auto& values : children) {
      LabelMap labels = opts.ConstLabels;
      // Assigning in index order lets a later repeat of a name win, as the vector's own layout
      // does.
      for (size_t i = 0; i < values.size(); ++i) labels[opts.Labels[i]] = values[i];
      want.emplace(labels.begin(), labels.end());
    }
    std::vector<MetricFamily> fams;
    // Collected without a Registry, since Register would refuse the repeated names this test is
    // about.
    vec->Collect(&fams);
    // Holds even when no child was made: the vector still appends its family, with no metrics in
    // it.
    ASSERT_EQ(fams.size(), 1u);
    std::multiset<std::vector<std::pair<std::string, std::string>>> got;
    for (const auto& m : fams[0].metric()) {
      std::vector<std::pair<std::string, std::string>> labels;
      // Labels are kept in the order they were written, so a series with the right labels in the
      // wrong order fails as well.
      for (const auto& l : m.label()) labels.emplace_back(l.name(), l.value());
      got.insert(std::move(labels));
    }
    EXPECT_EQ(got, want) << "round " << round;
  }
}

TEST(Registry, RegistrationConflicts) {
  Registry reg;
  auto* a = NewCounterVec({.Name = "x_total", .Help = "h", .Labels = {"a"}});
  auto* same = NewCounterVec({.Name = "x_total", .Help = "h", .Labels = {"a"}});
  auto* other_labels = NewCounterVec({.Name = "x_total", .Help = "h", .Labels = {"b"}});
  auto* bad = NewCounterVec({.Name = "x-total", .Help = "h"});
  ASSERT_TRUE(reg.Register(a).ok());
  // The same pointer is found in the collector list; the next check has a different pointer and is
  // refused for its matching descriptor, with the same message.
  EXPECT_EQ(reg.Register(a).message(), "duplicate metrics collector registration attempted");
  EXPECT_EQ(reg.Register(same).message(), "duplicate metrics collector registration attempted");
  EXPECT_NE(reg.Register(other_labels).message().find("has different label names"),
            std::string::npos);
  EXPECT_EQ(reg.Register(bad).message(), "\"x-total\" is not a valid metric name");
  // Unregistering frees the name, so the vector refused above for its other label is now accepted.
  EXPECT_TRUE(reg.Unregister(a));
  EXPECT_TRUE(reg.Register(other_labels).ok());
}

// What the registry took before and the exposition then could not carry.
TEST(Registry, RefusesWhatTheTextCannotCarry) {
  struct Case {
    std::string name;
    std::vector<Collector*> before;  // registered first, must succeed
    Collector* refused;
    std::string error;
  };
  // The vectors with unusable options are all built here without an error; the refusal comes from
  // Register. In the bucket cases the number reported is the first bound that does not rise: for
  // {10, 1} that is index 1, value 1.
  const std::vector<Case> cases = {
      {"le on a histogram",
       {},
       NewHistogramVec({.Name = "h1", .Help = "h", .Labels = {"le"}, .Buckets = {1}}),
       "label name \"le\" of h1 is reserved: the histogram writes it itself"},
      {"quantile on a summary",
       {},
       NewSummaryVec({.Name = "s1", .Help = "h", .Labels = {"quantile"}}),
       "label name \"quantile\" of s1 is reserved: the summary writes it itself"},
      {"__name__",
       {},
       NewCounterVec({.Name = "c1", .Help = "h", .Labels = {"__name__"}}),
       "label name \"__name__\" of c1 is reserved: names starting with \"__\" are for internal "
       "use"},
      {"constant label shadowed",
       {},
       NewGaugeVec({.Name = "g1", .Help = "h", .Labels = {"host"}, .ConstLabels = {{"host", "a"}}}),
       "duplicate label name \"host\" in g1 (a constant label and a variable label may not share "
       "a name)"},
      {"variable label twice",
       {},
       NewGaugeVec({.Name = "g2", .Help = "h", .Labels = {"a", "a"}}),
       "duplicate label name \"a\" in g2 (a constant label and a variable label may not share a "
       "name)"},
      {"counter after a histogram's _count",
       {NewHistogramVec({.Name = "h2", .Help = "h", .Buckets = {1}})},
       NewCounterVec({.Name = "h2_count", .Help = "h"}),
       "h2_count collides with h2: both would write the series h2_count"},
      {"histogram after a counter of its _bucket",
       {NewCounterVec({.Name = "h3_bucket", .Help = "h"})},
       NewHistogramVec({.Name = "h3", .Help = "h", .Buckets = {1}}),
       "h3 collides with h3_bucket: both would write the series h3_bucket"},
      {"gauge after a summary's _sum",
       {NewSummaryVec({.Name = "s2", .Help = "h"})},
       NewGaugeVec({.Name = "s2_sum", .Help = "h"}),
       "s2_sum collides with s2: both would write the series s2_sum"},
      {"unsorted buckets",
       {},
       NewHistogramVec({.Name = "h4", .Help = "h", .Buckets = {10, 1}}),
       "histogram h4: buckets must be in increasing order, without repeats or NaN (bucket 1 is 1)"},
      {"repeated bucket",
       {},
       NewHistogramVec({.Name = "h5", .Help = "h", .Buckets = {1, 2, 2}}),
       "histogram h5: buckets must be in increasing order, without repeats or NaN (bucket 2 is 2)"},
      {"+Inf before the end",
       {},
       NewHistogramVec({.Name = "h6", .Help = "h", .Buckets = {1, INFINITY, 5}}),
       "histogram h6: buckets must be in increasing order, without repeats or NaN (bucket 2 is "
       "5)"},
      {"NaN bucket",
       {},
       NewHistogramVec({.Name = "h7", .Help = "h", .Buckets = {NAN}}),
       "histogram h7: buckets must be in increasing order, without repeats or NaN (bucket 0 is "
       "NaN)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry for each case, so that a refusal can come only from the case's own
    // collectors.
    Registry reg;
    for (Collector* b : c.before) ASSERT_TRUE(reg.Register(b).ok());
    // An OK status has an empty message, so this also fails when the collector is accepted.
    EXPECT_EQ(reg.Register(c.refused).message(), c.error);
  }
}

// A given +Inf bound is dropped, since the +Inf bucket is always written.
TEST(Registry, GivenInfBucketIsWrittenOnce) {
  Registry reg;
  auto* h = NewHistogramVec({.Name = "h", .Help = "h", .Buckets = {1, INFINITY}});
  ASSERT_TRUE(reg.Register(h).ok());
  // The vector has no variable labels, so the empty list names its only child. 5 lies above the
  // bound 1, so le="1" stays at 0 and only +Inf counts it.
  h->WithLabelValues({})->Observe(5);
  EXPECT_EQ(GatheredText(reg),
            "# HELP h h\n# TYPE h histogram\n"
            "h_bucket{le=\"1\"} 0\n"
            "h_bucket{le=\"+Inf\"} 1\n"
            "h_sum 5\n"
            "h_count 1\n");
}

// Values that are not UTF-8 are stored with U+FFFD, so two of them that
// differ only in bad bytes are one series.
TEST(Registry, LabelValuesAreStoredAsUTF8) {
  Registry reg;
  auto* v = NewCounterVec({.Name = "lines_total",
                           .Help = "h",
                           .Labels = {"file"},
                           .ConstLabels = {{"dir", "/var/log/\xff"}}});
  ASSERT_TRUE(reg.Register(v).ok());
  // The lone bytes e9 and e8 both become U+FFFD, which merges the first two calls into one series
  // with value 2. The bytes c3 a9 are valid UTF-8 and stay a series of their own, which sorts
  // first because c3 is below ef.
  v->WithLabelValues({"/var/log/caf\xe9.log"})->Inc();
  v->WithLabelValues({"/var/log/caf\xe8.log"})->Inc();
  v->WithLabelValues({"/var/log/caf\xc3\xa9.log"})->Inc();
  std::vector<MetricFamily> fams;
  ASSERT_TRUE(reg.Gather(&fams).ok());
  ASSERT_EQ(fams.size(), 1u);
  ASSERT_EQ(fams[0].metric_size(), 2);
  EXPECT_EQ(fams[0].metric(0).label(0).value(), "/var/log/\xef\xbf\xbd");
  EXPECT_EQ(fams[0].metric(0).label(1).value(), "/var/log/caf\xc3\xa9.log");
  EXPECT_EQ(fams[0].metric(1).label(1).value(), "/var/log/caf\xef\xbf\xbd.log");
  EXPECT_EQ(fams[0].metric(1).counter().value(), 2);
  // Deleting by the raw bytes works because they are repaired before the lookup.
  EXPECT_TRUE(v->DeleteLabelValues({"/var/log/caf\xe9.log"}));
}

TEST(Registry, WrongLabelCountGoesNowhere) {
  Registry reg;
  auto* v = NewCounterVec({.Name = "y_total", .Help = "h", .Labels = {"a"}});
  ASSERT_TRUE(reg.Register(v).ok());
  // Two values for one label: the call returns a usable counter that belongs to no series, so the
  // increment is not gathered.
  v->WithLabelValues({"1", "2"})->Inc();
  std::vector<MetricFamily> fams;
  ASSERT_TRUE(reg.Gather(&fams).ok());
  EXPECT_TRUE(fams.empty());
}

TEST(Registry, SummaryAndHistogramText) {
  Registry reg;
  auto* s = NewSummaryVec({.Namespace = "quorvel",
                           .Subsystem = "io",
                           .Name = "cost_seconds",
                           .Help = "Cost\nline",
                           .Labels = {"category"},
                           .Objectives = {{0.5, 0.05}, {0.9, 0.01}}});
  auto* h = NewHistogramVec(
      {.Name = "size_bytes", .Help = "Size", .ConstLabels = {{"k", "v\"q"}}, .Buckets = {1, 10}});
  ASSERT_TRUE(reg.Register(s).ok());
  ASSERT_TRUE(reg.Register(h).ok());
  // Ten values are fewer than the 64 of a full batch, so they reach the quantile streams only when
  // the gather merges them. Their sum is 55.
  for (int i = 1; i <= 10; ++i) s->WithLabelValues({"metric"})->Observe(i);
  // The three values fall below 1, between 1 and 10, and above both bounds, so the cumulative
  // buckets read 1, 2 and 3. The sum, 1000005.5, is written in exponent form.
  h->WithLabelValues({})->Observe(0.5);
  h->WithLabelValues({})->Observe(5);
  h->WithLabelValues({})->Observe(1e6);
  EXPECT_EQ(GatheredText(reg),
            "# HELP quorvel_io_cost_seconds Cost\\nline\n"
            "# TYPE quorvel_io_cost_seconds summary\n"
            "quorvel_io_cost_seconds{category=\"metric\",quantile=\"0.5\"} 5\n"
            "quorvel_io_cost_seconds{category=\"metric\",quantile=\"0.9\"} 9\n"
            "quorvel_io_cost_seconds_sum{category=\"metric\"} 55\n"
            "quorvel_io_cost_seconds_count{category=\"metric\"} 10\n"
            "# HELP size_bytes Size\n"
            "# TYPE size_bytes histogram\n"
            "size_bytes_bucket{k=\"v\\\"q\",le=\"1\"} 1\n"
            "size_bytes_bucket{k=\"v\\\"q\",le=\"10\"} 2\n"
            "size_bytes_bucket{k=\"v\\\"q\",le=\"+Inf\"} 3\n"
            "size_bytes_sum{k=\"v\\\"q\"} 1.0000055e+06\n"
            "size_bytes_count{k=\"v\\\"q\"} 3\n");
}

// Without objectives a summary is its count and sum, over more values than
// one batch of the quantile streams and past its MaxAge.
TEST(Registry, SummaryWithoutObjectivesCountsAndSums) {
  Registry reg;
  auto* s = NewSummaryVec({.Name = "plain", .Help = "h", .MaxAge = absl::Milliseconds(50)});
  ASSERT_TRUE(reg.Register(s).ok());
  // The sum of 1 to 1000 is 500500; the late 0.5 makes it 500500.5 with a count of 1001.
  for (int i = 1; i <= 1000; ++i) s->WithLabelValues({})->Observe(i);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  s->WithLabelValues({})->Observe(0.5);
  EXPECT_EQ(GatheredText(reg),
            "# HELP plain h\n"
            "# TYPE plain summary\n"
            "plain_sum 500500.5\n"
            "plain_count 1001\n");
}

// Quantiles cover the last MaxAge only; count and sum cover everything.
TEST(Registry, SummaryQuantilesAgeOut) {
  Registry reg;
  auto* s = NewSummaryVec({.Name = "aged",
                           .Help = "h",
                           .Objectives = {{0.5, 0.05}},
                           .MaxAge = absl::Milliseconds(100)});
  ASSERT_TRUE(reg.Register(s).ok());
  // The child is made by the first call, which starts its window. The median of 1, 2 and 3 is 2.
  for (int i = 1; i <= 3; ++i) s->WithLabelValues({})->Observe(i);
  EXPECT_NE(GatheredText(reg).find("aged{quantile=\"0.5\"} 2\n"), std::string::npos);
  // With MaxAge 100 ms the next rotation is at most 20 ms away, and everything expires 100 ms
  // after that. 250 ms is well past those 120 ms, so 40 is the only value left in the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  s->WithLabelValues({})->Observe(40);
  const std::string text = GatheredText(reg);
  EXPECT_NE(text.find("aged{quantile=\"0.5\"} 40\n"), std::string::npos) << text;
  EXPECT_NE(text.find("aged_count 4\n"), std::string::npos) << text;
}

TEST(Registry, ConcurrentUpdatesAndGathers) {
  Registry reg;
  auto* c = NewCounterVec({.Name = "z_total", .Help = "h", .Labels = {"t"}});
  ASSERT_TRUE(reg.Register(c).ok());
  std::vector<std::thread> threads;
  // Eight threads share two children, four threads to each, so they compete both to create a child
  // and to add to it, while each thread also gathers ten times.
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        c->WithLabelValues({std::to_string(t % 2)})->Inc();
        if (i % 100 == 0) {
          std::vector<MetricFamily> fams;
          (void)reg.Gather(&fams);
        }
      }
    });
  }
  // The threads use reg and c by reference, so they must end before the totals are read and the
  // locals go away. A lost increment would leave less than 8 * 1000.
  for (auto& th : threads) th.join();
  EXPECT_EQ(c->WithLabelValues({"0"})->Value() + c->WithLabelValues({"1"})->Value(), 8000);
}

TEST(MustRegisterDeathTest, DuplicateEndsTheProcess) {
  // The name stays taken in the process-wide registry after this test, so no other test in this
  // binary may register it there.
  auto* v = NewCounterVec({.Name = "dup_total", .Help = "h"});
  MustRegister({v});
  // The exit happens in a child process that the death test starts, so the test program itself
  // goes on. The empty pattern accepts whatever is written to stderr.
  EXPECT_EXIT(MustRegister({v}), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace qv::metrics
