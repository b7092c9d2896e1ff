// The text exposition against the Prometheus project's own checker.

#include <gtest/gtest.h>

#include <cmath>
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

class PromtoolTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HavePromtool()) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh)";
  }
};

std::string Text(Registry& reg) {
  std::vector<MetricFamily> fams;
  EXPECT_TRUE(reg.Gather(&fams).ok());
  return WriteText(fams);
}

TEST_F(PromtoolTest, EveryKindWithAwkwardValues) {
  Registry reg;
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
  c->WithLabelValues({"\xff\xfe"})->Inc();
  const std::string text = Text(reg);
  PromtoolResult r = RunPromtool(text);
  EXPECT_EQ(r.exit_code, 0) << r.output << "\n" << text;
}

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
