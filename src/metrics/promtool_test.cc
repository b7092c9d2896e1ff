// The text exposition against the Prometheus project's own checker.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "metrics.pb.h"
#include "metrics/catalogues.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "metrics/runtime.h"
#include "metrics/test_promtool.h"

namespace qv::metrics {
namespace {

// A skip raised in SetUp also keeps the test body from running, so the tests below may assume that
// promtool is there.
class PromtoolTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HavePromtool()) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh)";
  }
};

// Gathers and renders a registry. A failed gather is recorded as a test failure but does not stop
// the caller, which then checks whatever text came out.
std::string Text(Registry& reg) {
  std::vector<MetricFamily> fams;
  EXPECT_TRUE(reg.Gather(&fams).ok());
  return WriteText(fams);
}

// One registry with all four kinds, each given values that are hard to write as text. Exit code 0
// is required here, so style complaints fail the test as well as parse errors.
TEST_F(PromtoolTest, EveryKindWithAwkwardValues) {
  Registry reg;
  // The help text has a backslash, quotes and a newline because the format escapes backslash and
  // newline in help, while label values need the quote escaped too.
  auto* c = NewCounterVec({.Name = "qv_events_total", .Help = "Events \\ with \"quotes\"\nand a newline",
                           .Labels = {"kind"}});
  auto* g = NewGaugeVec({.Name = "qv_level", .Help = "Level", .Labels = {"where"},
                         .ConstLabels = {{"host", "h1"}}});
  auto* s = NewSummaryVec({.Name = "qv_cost_seconds", .Help = "Cost", .Labels = {"op"},
                           .Objectives = {{0.5, 0.05}, {0.99, 0.001}}});
  auto* h = NewHistogramVec({.Name = "qv_size_bytes", .Help = "Size", .Labels = {"op"},
                             .Buckets = {1, 10, 100}});
  for (Collector* col : std::vector<Collector*>{c, g, s, h}) ASSERT_TRUE(reg.Register(col).ok());
  c->WithLabelValues({"a\"b\\c\nd"})->Add(3);
  c->WithLabelValues({""})->Inc();
  g->WithLabelValues({"up"})->Set(std::nan(""));
  g->WithLabelValues({"down"})->Set(-INFINITY);
  g->WithLabelValues({"big"})->Set(1e300);
  s->WithLabelValues({"empty"});  // quantiles without observations are NaN
  s->WithLabelValues({"get"})->Observe(0.25);
  // Above the largest bound, 100, so the observation shows up in the +Inf bucket and the count
  // alone.
  h->WithLabelValues({"put"})->Observe(1000);

  const std::string text = Text(reg);
  PromtoolResult r = RunPromtool(text);
  EXPECT_EQ(r.exit_code, 0) << r.output << "\n" << text;
}

// A tailed file whose name is not UTF-8 once broke the whole scrape.
TEST_F(PromtoolTest, LabelValuesThatAreNotUTF8) {
  Registry reg;
  auto* c = NewCounterVec({.Name = "qv_lines_total", .Help = "Lines", .Labels = {"file"}});
  ASSERT_TRUE(reg.Register(c).ok());
  c->WithLabelValues({"/var/log/caf\xe9.log"})->Inc();
  // No byte here can begin a UTF-8 character, unlike the path above, where one stray byte sits
  // among ASCII.
  c->WithLabelValues({"\xff\xfe"})->Inc();
  const std::string text = Text(reg);
  PromtoolResult r = RunPromtool(text);
  EXPECT_EQ(r.exit_code, 0) << r.output << "\n" << text;
}

// Generated registries: every metric kind with hostile help texts and label
// values (quotes, backslashes, newlines, bytes that are not UTF-8), extreme
// values and random buckets; whatever registers must make a text that
// promtool reads.
TEST_F(PromtoolTest, GeneratedRegistries) {
  // The fixed seed makes each run generate the same registries, so a failure can be reproduced.
  std::mt19937 rng(1108);
  const std::vector<std::string> pieces = {"a", "\"", "\\", "\n", " ", "\xc3\xa9", "\xff",
                                           "{", "}",  "=",  ",",  "#", "\t",       "\xe2\x80\xa8"};
  auto text = [&] {
    std::string s;
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  // Covers both zeros, the smallest subnormal, both infinities, NaN and an integer too large for a
  // double to hold exactly.
  const double values[] = {0,      -0.0,     1,         -1,           1e300, -1e-300,
                           5e-324, INFINITY, -INFINITY, std::nan(""), 0.1,   123456789012345678.0};
  auto value = [&] { return values[rng() % std::size(values)]; };
  const std::vector<std::string> label_names = {"a", "b", "le", "quantile", "__x", "path"};
  Registry reg;
  int registered = 0;
  for (int f = 0; f < 60; ++f) {
    // Names repeat on purpose: rounds 1 and 41 both give "gen_1", whereas round 0 gives
    // "gen_0_count" and round 40 "gen_0". The suffix can also make a name look like the count
    // series of a summary or histogram.
    Opts o{.Name = "gen_" + std::to_string(f % 40) + (f % 3 == 0 ? "_count" : ""), .Help = text()};
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) {
      // Drawn with repetition, so a name can occur twice or clash with the constant label below,
      // and "le" or "quantile" can land on any kind.
      o.Labels.push_back(label_names[rng() % label_names.size()]);
    }
    if (rng() % 3 == 0) o.ConstLabels[label_names[rng() % label_names.size()]] = text();
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) o.Buckets.push_back(value());
    // Half of the rounds keep their bounds in the order drawn, so unordered and repeated bounds
    // reach the histograms too.
    if (rng() % 2 == 0) std::sort(o.Buckets.begin(), o.Buckets.end());
    o.Objectives = {{0.5, 0.05}, {0.99, 0.001}};
    const size_t labels = o.Labels.size();
    // Registers a vector of any kind and, if it is accepted, updates it under three random label
    // sets. A refused vector is left out of the text, since refusal is a valid answer to these
    // options.
    auto fill = [&](auto* vec, auto update) {
      if (!reg.Register(vec).ok()) return;
      ++registered;
      for (int c = 0; c < 3; ++c) {
        std::vector<std::string> vs;
        for (size_t l = 0; l < labels; ++l) vs.push_back(text());
        update(vec->WithLabelValues(vs));
      }
    };
    switch (rng() % 4) {
      case 0:
        // The absolute value is taken because a counter must not go down; NaN and infinity still
        // get through.
        fill(NewCounterVec(o), [&](Counter* c) { c->Add(std::fabs(value())); });
        break;
      case 1:
        fill(NewGaugeVec(o), [&](Gauge* g) { g->Set(value()); });
        break;
      case 2:
        fill(NewSummaryVec(o), [&](Observer* s) { s->Observe(value()); });
        break;
      default:
        fill(NewHistogramVec(o), [&](Observer* h) { h->Observe(value()); });
    }
  }
  // Without this the test could pass on an almost empty text, had nearly all vectors been refused.
  EXPECT_GT(registered, 10);
  const std::string exposition = Text(reg);
  PromtoolResult r = RunPromtool(exposition);
  // 1: the text did not parse. The style lints (a gauge named x_count, an le
  // label on a gauge) are the generator's doing and allowed.
  EXPECT_NE(r.exit_code, 1) << r.output << "\n" << exposition;
}

// Checks the agent's real families through the process-wide registry. The two updates between
// registration and gathering put quotes and a file path into label values, so the text holds
// filled series and not just bare families.
TEST_F(PromtoolTest, BuiltInFamilies) {
  RegisterCatalogues();
  RegisterProcessMetrics();
  FeedLastError("promtool-test", "something \"failed\"");
  Tailer().parse_fail->WithLabelValues({"src", "/var/log/x.log", "json"})->Inc();
  std::vector<MetricFamily> fams;
  ASSERT_TRUE(Gather(&fams).ok());
  const std::string text = WriteText(fams);
  PromtoolResult r = RunPromtool(text);
  EXPECT_NE(r.exit_code, 1) << r.output;  // 1: the text did not parse
  EXPECT_EQ(r.faults, "") << text;
}

}  // namespace
}  // namespace qv::metrics
