// The status snapshot over synthetic gathered families.
#include "httpapi/status_snapshot.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "gotime/time_zone.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"

namespace qv::httpapi::status_snapshot_test {
namespace {

using io::prometheus::client::Metric;
using metrics::MetricFamily;
using nlohmann::json;

// One synthetic sample; quantiles, count and sum reach the metric only when Fam is called with
// summary set.
struct M {
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;
  std::vector<double> quantiles = {};  // summaries
  uint64_t count = 0;
  double sum = 0;
};

// Builds a family without setting its type. Each value goes into both the gauge and the counter,
// so a reader of either one finds the same number.
MetricFamily Fam(std::string name, std::vector<M> metrics, bool summary = false) {
  MetricFamily f;
  f.set_name(std::move(name));
  for (const M& m : metrics) {
    Metric* pm = f.add_metric();
    for (const auto& [k, v] : m.labels) {
      auto* l = pm->add_label();
      l->set_name(k);
      l->set_value(v);
    }
    pm->mutable_gauge()->set_value(m.value);
    pm->mutable_counter()->set_value(m.value);
    if (summary) {
      // Only the quantile's value is set, not its rank, so the order in the list is what tells the
      // quantiles apart.
      for (double q : m.quantiles) pm->mutable_summary()->add_quantile()->set_value(q);
      pm->mutable_summary()->set_sample_count(m.count);
      pm->mutable_summary()->set_sample_sum(m.sum);
    }
  }
  return f;
}

// A failed ToJson is recorded by EXPECT and replaced by "{}", so parsing still gets valid JSON and
// the test goes on to its own checks.
json JSON(const QuorvelStats& st) {
  auto text = st.ToJson();
  EXPECT_TRUE(text.ok()) << text.status();
  return json::parse(text.value_or("{}"));
}

TEST(StatusSnapshot, EmptyRegistryGivesTheFixedFieldsOnly) {
  QuorvelStats st = StatsFromFamilies({});
  json j = JSON(st);
  EXPECT_EQ(j["available_inputs"], json::array());
  EXPECT_EQ(j["enabled_input_list"], json::object());
  EXPECT_EQ(j["http_metrics"], json::object());
  EXPECT_EQ(j["inputs_status"], json::object());
  EXPECT_EQ(j["io_stats"]["chan_usage"], json::object());
  EXPECT_EQ(j["elected"], "");
  EXPECT_EQ(j["quorvel_runtime_info"], json::object());
  EXPECT_GE(j["process_runtime"]["tasks"].get<int>(), 1);
  EXPECT_FALSE(j["version"].get<std::string>().empty());
  // An unset time is written as the zero time, not left out or null.
  EXPECT_EQ(j["filter_stats"]["last_update"], "0001-01-01T00:00:00Z");
  // No usage_trace source is set here, so this is the empty record, which still has its hostname
  // key.
  EXPECT_TRUE(j["usage_trace"].contains("hostname")) << j["usage_trace"].dump();
}

TEST(StatusSnapshot, FamiliesAreRoutedAndRead) {
  // The expected time texts below are in UTC; the host's zone must not shift them.
  gotime::SetLocalZone(absl::UTCTimeZone());
  std::vector<MetricFamily> fams = {
      Fam("quorvel_cpu_usage", {{{}, 3}}),
      Fam("quorvel_election_status",
          {{{{"elected_id", "h1"}, {"id", "x"}, {"namespace", "ns"}, {"status", "success"}}, 0}}),
      Fam("quorvel_filter_point_dropped_total", {{{{"category", "metric"}}, 2}}),
      Fam("quorvel_filter_point_total", {{{{"category", "a"}}, 5}, {{{"category", "b"}}, 7}}),
      Fam("quorvel_http_api_elapsed_seconds",
          {{{{"api", "/p"}, {"method", "GET"}, {"status", "OK"}}}}),
      Fam("quorvel_http_api_total",
          {{{{"api", "/p"}, {"method", "GET"}, {"status", "OK"}}, 4},
           {{{"api", "/q"}, {"method", "GET"}, {"status", "no such phrase"}}, 1}}),
      Fam("quorvel_http_api_x", {{{{"api", "/p"}, {"method", "GET"}, {"status", "OK"}}}}),
      Fam("quorvel_inputs_instance", {{{{"input", "mem"}}, 1}, {{{"input", "cpu"}}, 2}}),
      Fam("quorvel_io_chan_capacity", {{{{"category", "metric"}}, 100}}),
      Fam("quorvel_io_chan_usage", {{{{"category", "metric"}}, 7.9}, {{}, 1}}),
      Fam("quorvel_io_feed_cost_seconds",
          {{{{"category", "metric"}, {"from", "cpu"}}, 0, {0.1, 0.25, 1}}}, true),
      Fam("quorvel_io_feed_point", {{{{"category", "metric"}, {"name", "cpu"}}, 0, {1, 1234.5678}}},
          true),
      Fam("quorvel_io_feed_total", {{{{"category", "metric"}, {"name", "cpu"}}, 9},
                                    {{{"category", "metric"}, {"name", "only-feed"}}, 1},
                                    {{{"category", "metric"}, {"name", "unknown"}}, 1}}),
      Fam("quorvel_last_err", {{{{"category", "metric"},
                                 {"error", "bad"},
                                 {"input", "cpu"},
                                 {"source", "cpu-collector"}},
                                1700000000}}),
      Fam("quorvel_taskgroup_alive", {{{{"name", "inputs"}}, 3}}),
      Fam("quorvel_taskgroup_stopped_total", {{{{"name", "http"}}, 2}}),
  };
  QuorvelStats st = StatsFromFamilies(fams);
  EXPECT_EQ(st.runtime_cpu_usage, "3.00");
  // The sample value is 0, so no time follows the id; EdgeForms covers the value that adds one.
  EXPECT_EQ(st.elected, "ns::success|h1");
  // Samples of 5 and 7 give 7, not their sum of 12.
  EXPECT_EQ(st.filter_stats.pull_count, 7);
  EXPECT_EQ(st.filter_stats.pull_failed, 2);
  // The three http_api families each hold one OK sample for /p, and each sample adds one to 2xx.
  // The total is 4 because it comes from the sample value.
  EXPECT_EQ(st.http_metrics["/p"].c2xx, 3);
  EXPECT_EQ(st.http_metrics["/p"].total_count, 4);
  // A status text that is no known phrase still creates the entry for its api but raises neither
  // of the two classes checked next.
  ASSERT_TRUE(st.http_metrics.contains("/q"));
  EXPECT_EQ(st.http_metrics["/q"].c2xx + st.http_metrics["/q"].c4xx, 0);
  // 7.9 is cut to 7, not rounded; the capacity of 100 is joined from the other family by category.
  EXPECT_EQ(st.io_stats.chan_usage["metric"], (std::pair<int64_t, int64_t>{7, 100}));
  EXPECT_EQ(st.task_stats.running_tasks, 3);
  EXPECT_EQ(st.task_stats.finished_tasks, 2);
  EXPECT_EQ(st.task_stats.Items.size(), 2u);
  EXPECT_EQ(st.inputs_status["cpu"].feed_total, 9);
  // The second of the three quantiles is the one reported: 0.25 seconds becomes 250ms, and
  // 1234.5678 points become "1.234 k".
  EXPECT_EQ(st.inputs_status["cpu"].p90_lat, "250ms");
  EXPECT_EQ(st.inputs_status["cpu"].p90_pts, "1.234 k");
  // This input has a feed total but no cost or point summary, so both texts keep their default
  // dash.
  EXPECT_EQ(st.inputs_status["only-feed"].p90_lat, "-");
  EXPECT_EQ(st.inputs_status["only-feed"].p90_pts, "-");
  // The feed sample named "unknown" must not create an entry.
  EXPECT_FALSE(st.inputs_status.contains("unknown"));
  // The error is filed under the source label, "cpu-collector", and not under the input label,
  // "cpu".
  EXPECT_EQ(st.inputs_status["cpu-collector"].last_error, "bad");
  EXPECT_EQ(st.inputs_status["cpu-collector"].last_error_ts, absl::FromUnixSeconds(1700000000));
  // Sorted by name although mem was gathered first. The closing line counts 2 inputs, not their 3
  // instances, and 0 kinds because no input_kinds source is set.
  EXPECT_EQ(st.available_inputs,
            (std::vector<std::string>{"[D] cpu", "[D] mem", "total 2, quorvel 0"}));
  EXPECT_EQ(st.enabled_input_list["cpu"].instances, 2);

  json j = JSON(st);
  EXPECT_EQ(j["quorvel_runtime_info"]["cpu_usage"], "3.00");
  EXPECT_EQ(j["inputs_status"]["cpu-collector"]["last_error_ts"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(j["http_metrics"]["/p"]["2xx"], 3);
  EXPECT_EQ(j["io_stats"]["chan_usage"]["metric"], json::array({7, 100}));
}

TEST(StatusSnapshot, EdgeForms) {
  gotime::SetLocalZone(absl::UTCTimeZone());
  // Supplies the kind count for the closing line of available_inputs; it is cleared again after
  // the snapshot so that other tests find no sources.
  SetStatsSources({.input_kinds = [] { return 3; }});
  QuorvelStats st = StatsFromFamilies({
      Fam("quorvel_cpu_usage", {{{}, 3}, {{{"x", "y"}}, 4}}),
      Fam("quorvel_election_status",
          {{{{"elected_id", "h1"}, {"id", "x"}, {"namespace", "ns"}, {"status", "success"}},
            1700000000}}),
      Fam("quorvel_inputs_instance", {{{{"input", "mem"}}, 1}}),
      Fam("quorvel_io_feed_cost_seconds",
          {{{{"category", "metric"}, {"from", "cpu"}}, 0, {0.1, std::nan("")}}}, true),
  });
  SetStatsSources({});
  // Two samples in the cpu family leave the value unset, where a single one gave "3.00".
  EXPECT_FALSE(st.runtime_cpu_usage);
  // A value other than 0 is read as Unix seconds and appended in parentheses.
  EXPECT_EQ(st.elected, "ns::success|h1(2023-11-14 22:13:20 +0000 UTC)");
  EXPECT_EQ(st.available_inputs.back(), "total 1, quorvel 3");
  // A NaN in the reported position is printed as such and does not fall back to the dash.
  EXPECT_EQ(st.inputs_status["cpu"].p90_lat, "NaN");
}

TEST(StatusSnapshot, NumberText) {
  struct Case {
    NumberValue v;
    const char* want;
  };
  // 1234.5678 scales to 1.2345678 and is cut to 1.234, where rounding would give 1.235. 999 needs
  // no prefix but keeps the blank, and a negative number is scaled by its size.
  const Case cases[] = {
      {1234.5678, "1.234 k"}, {999, "999 "},     {0, "0 "},
      {std::string("x"), ""}, {0.0015, "1.5 m"}, {int64_t{2000000}, "2 M"},
      {-1500.0, "-1.5 k"},    {0.000002, "2 µ"}, {uint64_t{1}, "1 "},
  };
  for (const Case& c : cases) EXPECT_EQ(number(c.v), c.want) << c.want;
}

}  // namespace
}  // namespace qv::httpapi::status_snapshot_test
