#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "metrics.pb.h"
#include "metrics/exposition.h"

namespace qv::metrics {
namespace {

TEST(Registry, GatherOrdersFamiliesMetricsAndLabels) {
  Registry reg;
  auto* errors = NewGaugeVec({.Namespace = "quorvel", .Name = "last_err", .Help = "h",
                              .Labels = {"input", "source", "category", "error"}});
  auto* count = NewCounterVec(
      {.Namespace = "quorvel", .Name = "error_total", .Help = "c", .Labels = {"source"}});
  ASSERT_TRUE(reg.Register(errors).ok());
  ASSERT_TRUE(reg.Register(count).ok());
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
  const auto& m = fams[1].metric(0);
  ASSERT_EQ(m.label_size(), 4);
  // Labels by name: category, error, input, source; metrics by label values.
  EXPECT_EQ(m.label(0).name(), "category");
  EXPECT_EQ(m.label(1).name(), "error");
  EXPECT_EQ(m.label(2).value(), "a-in");
  EXPECT_EQ(fams[1].metric(1).label(2).value(), "b-in");
}

TEST(Registry, RegistrationConflicts) {
  Registry reg;
  auto* a = NewCounterVec({.Name = "x_total", .Help = "h", .Labels = {"a"}});
  auto* same = NewCounterVec({.Name = "x_total", .Help = "h", .Labels = {"a"}});
  auto* other_labels = NewCounterVec({.Name = "x_total", .Help = "h", .Labels = {"b"}});
  auto* bad = NewCounterVec({.Name = "x-total", .Help = "h"});
  ASSERT_TRUE(reg.Register(a).ok());
  EXPECT_EQ(reg.Register(a).message(), "duplicate metrics collector registration attempted");
  EXPECT_EQ(reg.Register(same).message(), "duplicate metrics collector registration attempted");
  EXPECT_NE(reg.Register(other_labels).message().find("has different label names"),
            std::string::npos);
  EXPECT_EQ(reg.Register(bad).message(), "\"x-total\" is not a valid metric name");
  EXPECT_TRUE(reg.Unregister(a));
  EXPECT_TRUE(reg.Register(other_labels).ok());
}

TEST(Registry, WrongLabelCountGoesNowhere) {
  Registry reg;
  auto* v = NewCounterVec({.Name = "y_total", .Help = "h", .Labels = {"a"}});
  ASSERT_TRUE(reg.Register(v).ok());
  v->WithLabelValues({"1", "2"})->Inc();
  std::vector<MetricFamily> fams;
  ASSERT_TRUE(reg.Gather(&fams).ok());
  EXPECT_TRUE(fams.empty());
}

TEST(Registry, SummaryAndHistogramText) {
  Registry reg;
  auto* s = NewSummaryVec({.Namespace = "quorvel", .Subsystem = "io", .Name = "cost_seconds",
                           .Help = "Cost\nline", .Labels = {"category"},
                           .Objectives = {{0.5, 0.05}, {0.9, 0.01}}});
  auto* h = NewHistogramVec(
      {.Name = "size_bytes", .Help = "Size", .ConstLabels = {{"k", "v\"q"}}, .Buckets = {10, 1}});
  ASSERT_TRUE(reg.Register(s).ok());
  ASSERT_TRUE(reg.Register(h).ok());
  for (int i = 1; i <= 10; ++i) s->WithLabelValues({"metric"})->Observe(i);
  h->WithLabelValues({})->Observe(0.5);
  h->WithLabelValues({})->Observe(5);
  h->WithLabelValues({})->Observe(1e6);
  std::vector<MetricFamily> fams;
  ASSERT_TRUE(reg.Gather(&fams).ok());
  EXPECT_EQ(WriteText(fams),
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

TEST(Registry, ConcurrentUpdatesAndGathers) {
  Registry reg;
  auto* c = NewCounterVec({.Name = "z_total", .Help = "h", .Labels = {"t"}});
  ASSERT_TRUE(reg.Register(c).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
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
  for (auto& th : threads) th.join();
  EXPECT_EQ(c->WithLabelValues({"0"})->Value() + c->WithLabelValues({"1"})->Value(), 8000);
}

TEST(MustRegisterDeathTest, DuplicateEndsTheProcess) {
  auto* v = NewCounterVec({.Name = "dup_total", .Help = "h"});
  MustRegister({v});
  EXPECT_EXIT(MustRegister({v}), testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace qv::metrics
