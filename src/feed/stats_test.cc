/*
 * Checks the feed's self-metrics from both ends: reading hand-built families back into input
 * statuses, and registering, filling and printing the real collectors. The status test gives
 * FeedMetrics families made by Family and a fixed clock, so that expiry and JSON compare exactly.
 * The registration test pins the names and their order. The last test works on state shared by the
 * whole process, the registry and the one-time script statistics, so it registers and fills the
 * collectors before it gathers them and hands the text to promtool.
 */
#include "feed/stats.h"

#include <gtest/gtest.h>

#include "feed/point_filter.h"
#include "feed/script_step.h"
#include "feed/test_util.h"
#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "metrics/runtime.h"
#include "metrics/test_promtool.h"

namespace qv::feed {
namespace {

using io::prometheus::client::MetricFamily;

// Fixed, so that an error's age against the one-minute expiry is exact whenever the test runs.
const absl::Time kNow = absl::FromUnixSeconds(1'700'000'000);

// Labels keep the given order. No metric type is set; `counter` just chooses which message of the
// metric holds the value.
MetricFamily Family(
    const std::string& name,
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, double>>& metrics,
    bool counter) {
  MetricFamily f;
  f.set_name(name);
  for (const auto& [labels, value] : metrics) {
    auto* m = f.add_metric();
    for (const auto& [k, v] : labels) {
      auto* l = m->add_label();
      l->set_name(k);
      l->set_value(v);
    }
    if (counter) {
      m->mutable_counter()->set_value(value);
    } else {
      m->mutable_gauge()->set_value(value);
    }
  }
  return f;
}

// Two cpu series with different counts show which one a status takes (7, the first, not 9 or the
// sum 16), and the series without a category must yield no status.
MetricFamily FeedTotal() {
  return Family("quorvel_io_feed_total",
                {{{{"category", "metric"}, {"name", "cpu"}}, 7},
                 {{{"category", "logging"}, {"name", "cpu"}}, 9},
                 {{{"category", "logging"}, {"name", "nginx"}}, 3},
                 {{{"name", "odd"}}, 1}},
                true);
}

// `at` is the gauge's value: the error's time in Unix seconds, from which its age is measured.
MetricFamily LastErr(const std::string& input, double at) {
  return Family(
      "quorvel_last_err",
      {{{{"category", "metric"}, {"error", "boom"}, {"input", input}, {"source", "s"}}, at}},
      false);
}

TEST(FeedMetrics, Passes) {
  EXPECT_TRUE(FeedMetrics({}, absl::Minutes(1), kNow).empty());

  // Without the instance gauge: one status per source name, first metric's count.
  auto from_counter =
      FeedMetrics({FeedTotal(), LastErr("cpu", 1'700'000'000 - 30), LastErr("ghost", 1'700'000'000),
                   Family("quorvel_io_last_feed_timestamp_seconds",
                          {{{{"category", "metric"}, {"name", "nginx"}}, 1'699'999'990}}, false)},
                  absl::Minutes(1), kNow);
  // cpu's error is 30 s old, inside the minute, and stays; ghost has an error but no feed count,
  // so it gets no status. nginx is joined by name across categories: its count comes from a
  // logging series, its last feed time from a metric one.
  EXPECT_EQ(from_counter,
            (std::vector<CollectorStatus>{
                {.Name = "cpu", .Count = 7, .LastErr = "boom", .LastErrTime = 1'700'000'000 - 30},
                {.Name = "nginx", .Count = 3, .LastTime = 1'699'999'990}}));

  // The instance gauge wins and carries no count; an expired error is dropped.
  auto from_instances = FeedMetrics(
      {FeedTotal(),
       Family("quorvel_inputs_instance", {{{{"input", "cpu"}}, 2}, {{{"input", "disk"}}, 1}},
              false),
       LastErr("cpu", 1'700'000'000 - 120),
       Family("quorvel_io_last_feed", {{{{"category", "metric"}, {"name", "disk"}}, 5}}, false)},
      absl::Minutes(1), kNow);
  // Stops the test on a wrong size, since the lines below index the vector.
  ASSERT_EQ(from_instances.size(), 2u);
  // At 120 s the error is past the one-minute expiry, so both error fields keep their defaults.
  // Count is 0, neither the gauge's 2 nor the counter's 7.
  EXPECT_EQ(from_instances[0], (CollectorStatus{.Name = "cpu"}));
  // The last feed time is read here from a family with the shorter name quorvel_io_last_feed, so
  // both names have to be understood.
  EXPECT_EQ(from_instances[1], (CollectorStatus{.Name = "disk", .LastTime = 5}));
  // A zero count is still printed, while unset fields leave no key behind.
  EXPECT_EQ(from_instances[0].ToJSON(), R"({"name":"cpu","count":0})");
  EXPECT_EQ(from_counter[0].ToJSON(),
            R"({"name":"cpu","count":7,"last_err":"boom","last_err_time":1699999970})");
}

TEST(FeedMetrics, RegisteredNamesAndOrder) {
  std::vector<std::string> names;
  for (metrics::Collector* c : Metrics()) names.push_back(c->Describe().at(0).fq_name);
  // Compared as a sequence, so a change of the registration order fails here even when the names
  // stay the same.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "quorvel_io_feed_total",
                       "quorvel_io_feed_point",
                       "quorvel_io_input_filter_point_total",
                       "quorvel_io_aggr_selected_point_total",
                       "quorvel_io_aggr_batch_package_total",
                       "quorvel_io_aggr_tail_sampling_package_total",
                       "quorvel_io_last_feed_timestamp_seconds",
                       "quorvel_input_collect_latency_seconds",
                       "quorvel_io_aggr_process_cost_seconds",
                       "quorvel_io_queue_points",
                       "quorvel_io_chan_usage",
                       "quorvel_io_chan_capacity",
                       "quorvel_io_flush_total",
                       "quorvel_io_point_time_adjusted_total",
                       "quorvel_io_flush_workers",
                       "quorvel_io_feed_cost_seconds",
                   }));
  // Index 13 is the fourteenth name above, the time-adjusted counter.
  EXPECT_EQ(Metrics()[13]->Describe().at(0).help,
            "Point's time has been adjusted due to invalid timestamp(larger than 2h)");
}

// Every feed, filter, offload and script metric with a value, through the
// Prometheus project's own checker.
TEST(FeedMetrics, Promtool) {
  // The script statistics are made once, with the feed's settings; only this
  // test registers them.
  int calls = 0;
  RecStatsOpts seen;
  auto maker = [&](const RecStatsOpts& o) {
    ++calls;
    seen = o;
    return fake::FakeRecStats(o);
  };
  RegisterScriptStats(maker);
  // The second call must not reach the maker, which would build the vectors again.
  RegisterScriptStats(maker);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.Namespace, "quorvel");
  EXPECT_EQ(seen.Subsystem, "pipeline");
  EXPECT_TRUE(seen.Labels.empty());
  EXPECT_EQ(seen.Size, 128);

  // Placed after the registration checks, so that those still run where promtool is absent.
  if (!metrics::HavePromtool()) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh)";
  const FeedMetricVecs& m = FeedStats();
  for (metrics::CounterVec* c :
       {m.feed_total, m.input_filter_point_total, m.aggr_selected_point_total,
        m.aggr_batch_package_total, m.aggr_tail_sampling_package}) {
    // The quotes in the name have to be escaped in the printed text, or promtool could not parse
    // the label.
    c->WithLabelValues({"promtool \"src\"", "metric"})->Inc();
  }
  for (metrics::SummaryVec* s :
       {m.feed_point, m.collect_latency_seconds, m.aggr_process_cost_seconds}) {
    s->WithLabelValues({"promtool", "metric"})->Observe(1);
  }
  m.last_feed_timestamp_seconds->WithLabelValues({"promtool", "metric"})->Set(1.7e9);
  for (metrics::GaugeVec* g : {m.queue_points, m.chan_usage, m.chan_capacity, m.flush_workers}) {
    g->WithLabelValues({"metric"})->Set(1);
  }
  m.flush_total->WithLabelValues({"metric"})->Inc();
  // This vector and the next take the category first, the reverse of the feed vectors above;
  // values are matched to labels by position.
  m.point_time_adjusted_total->WithLabelValues({"metric", "promtool"})->Inc();
  m.feed_cost_seconds->WithLabelValues({"metric", "promtool"})->Observe(0.1);
  const FilterMetricVecs& f = FilterMetrics();
  f.point_total->WithLabelValues({"metric", "{ a = 1 }", "local"})->Inc();
  f.point_dropped_total->WithLabelValues({"metric", "{ a = 1 }", "local"})->Inc();
  f.latency_seconds->WithLabelValues({"metric", "{ a = 1 }", "local"})->Observe(0.001);
  f.parse_error->WithLabelValues({"1:3 parse error: x", "{ a"})->Set(1);
  // A vector without labels has a single series, reached with an empty list of values.
  f.last_update_timestamp_seconds->WithLabelValues(std::vector<std::string>{})->Set(1.7e9);
  f.pull_latency_seconds->WithLabelValues({"ok"})->Observe(0.2);
  f.update_total->WithLabelValues(std::vector<std::string>{})->Inc();
  const OffloadMetricVecs& o = OffloadMetrics();
  o.point_total->WithLabelValues({"logging", "quorvel-http", "127.0.0.1:9529"})->Inc();
  o.error_point_total->WithLabelValues({"logging", "quorvel-http", "127.0.0.1:9529"})->Inc();
  o.cost_seconds->WithLabelValues({"logging", "quorvel-http", "127.0.0.1:9529"})->Observe(0.5);

  std::vector<metrics::MetricFamily> fams;
  ASSERT_TRUE(metrics::Gather(&fams).ok());
  const std::string text = metrics::WriteText(fams);
  // The trailing brace matches a quantile line of the summary, since its sum and count lines carry
  // a suffix before the brace.
  for (const char* name :
       {"quorvel_io_feed_total", "quorvel_filter_update_total",
        "quorvel_pipeline_offload_cost_seconds_count", "quorvel_pipeline_point_total",
        "quorvel_input_collect_latency_seconds{"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  metrics::PromtoolResult r = metrics::RunPromtool(text);
  // Exit code 1 fails whatever the faults say; other codes pass here and are judged by the fault
  // text, which must be empty.
  EXPECT_NE(r.exit_code, 1) << r.output;
  EXPECT_EQ(r.faults, "") << text;
}

}  // namespace
}  // namespace qv::feed
