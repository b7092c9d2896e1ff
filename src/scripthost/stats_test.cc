/*
 * Checks the recorder's label list, event queue and metric output, and the process-wide slot. The
 * metric tests write through a recorder, register its vectors in a registry of their own, gather
 * them and look at the exposition text, so they see what a scraper would. One of them sends the
 * same writes by both routes and expects equal text; the other also hands its text to promtool
 * when that is installed.
 */
#include "scripthost/stats.h"

#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "metrics/test_promtool.h"

namespace qv::scripthost {
namespace {

TEST(RecStats, LabelsAndQueueSize) {
  struct Row {
    std::vector<std::string> labels;
    int size;
    std::vector<std::string> want_labels;
    size_t want_size;
  };
  // In the second row the repeated name is dropped, then category and namespace are appended. Its
  // size of -1, like the 0 above it, falls back to 256.
  const Row rows[] = {
      {{}, 0, {"category", "name", "namespace"}, 256},
      {{"name", "host", "name"}, -1, {"name", "host", "category", "namespace"}, 256},
      {{"namespace"}, 128, {"namespace", "category", "name"}, 128},
  };
  for (const Row& r : rows) {
    RecStats s("t_labels", "pipeline", r.labels, r.size);
    EXPECT_EQ(s.LabelNames(), r.want_labels);
    EXPECT_EQ(s.QueueCapacity(), r.want_size);
  }
}

TEST(RecStats, QueueDropsOldestWhenFull) {
  RecStats s("t_queue", "pipeline", {}, 2);
  for (const char* n : {"a", "b", "c"}) {
    ChangeEvent e;
    e.Name = n;
    e.Op = kEventIndex;
    s.WriteEvent(e, {{"lang", "marnox"}});
  }
  // With a capacity of 2, writing c pushed out a, so b and c remain, oldest first. The one extra
  // tag is the lang label given to WriteEvent.
  auto events = s.ReadEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Name, "b");
  EXPECT_EQ(events[1].Name, "c");
  EXPECT_EQ(events[1].extraTags.size(), 1u);
  EXPECT_TRUE(s.ReadEvents().empty());
}

// Writes through a bound label set give what WriteMetric gives, including
// the dropped and error counts that appear only once there is one.
TEST(RecStats, BoundMetricsEqualWriteMetric) {
  // Uses ns, not namespace, so both routes have to take the fallback for the namespace label.
  const Labels meta = {{"category", "logging"}, {"name", "a.p"}, {"ns", "remote"}};
  struct Write {
    double dropped, errors;
  };
  const std::vector<std::vector<Write>> cases = {
      {{0, 0}},
      {{0, 0}, {1, 0}},
      {{0, 1}, {0, 0}, {1, 1}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    auto gather = [&](bool bound) {
      // Each case and route gets its own metric namespace, which is replaced by t in the text so
      // that the results can be compared.
      const std::string ns = "t_bind" + std::to_string(c) + (bound ? "b" : "w");
      RecStats s(ns, "pipeline", {}, 8);
      std::unique_ptr<RunMetrics> m = bound ? s.BindMetric(meta) : nullptr;
      for (const Write& w : cases[c]) {
        if (bound) {
          m->Write(absl::Milliseconds(2), 1, w.dropped, w.errors);
        } else {
          s.WriteMetric(meta, absl::Milliseconds(2), 1, w.dropped, w.errors);
        }
      }
      metrics::Registry reg;
      // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void and
      // this lambda returns a string.
      for (metrics::Collector* col : s.Metrics()) EXPECT_TRUE(reg.Register(col).ok());
      std::vector<metrics::MetricFamily> fams;
      EXPECT_TRUE(reg.Gather(&fams).ok());
      std::string text = metrics::WriteText(fams);
      for (size_t at; (at = text.find(ns)) != std::string::npos;) text.replace(at, ns.size(), "t");
      return text;
    };
    const std::string want = gather(false);
    // Equal texts alone would also pass if both lacked the namespace.
    EXPECT_NE(want.find("namespace=\"remote\""), std::string::npos) << want;
    EXPECT_EQ(gather(true), want) << "case " << c;
  }
}

TEST(RecStats, ExpositionPassesPromtool) {
  RecStats s("quorvel", "pipeline", {}, 8);
  metrics::Registry reg;
  for (metrics::Collector* c : s.Metrics()) ASSERT_TRUE(reg.Register(c).ok());
  const Labels meta = {
      {"lang", "marnox"}, {"category", "logging"}, {"name", "nginx.p"}, {"namespace", "default"}};
  s.WriteMetric(meta, absl::Milliseconds(3), 1, 1, 0);
  s.WriteMetric(meta, absl::Milliseconds(1), 1, 0, 1);
  s.WriteUpdateTime(
      {{"lang", "marnox"}, {"category", "logging"}, {"name", "bad.p"}, {"ns", "remote"}});
  std::vector<metrics::MetricFamily> fams;
  ASSERT_TRUE(reg.Gather(&fams).ok());
  std::map<std::string, std::string> help;
  for (const auto& f : fams) help[f.name()] = f.help();
  EXPECT_EQ(help,
            (std::map<std::string, std::string>{
                {"quorvel_pipeline_cost_seconds", "Pipeline total running time"},
                {"quorvel_pipeline_drop_point_total", "Pipeline total dropped points"},
                {"quorvel_pipeline_error_point_total", "Pipeline processed total error points"},
                {"quorvel_pipeline_last_update_timestamp_seconds", "Pipeline last update time"},
                {"quorvel_pipeline_point_total", "Pipeline processed total points"},
            }));
  const std::string text = metrics::WriteText(fams);
  // lang isn't among the recorder's labels, so the series doesn't show it. Two writes of one point
  // each give 2.
  EXPECT_NE(text.find("quorvel_pipeline_point_total{category=\"logging\",name=\"nginx.p\","
                      "namespace=\"default\"} 2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("quorvel_pipeline_cost_seconds_count{category=\"logging\",name=\"nginx.p\","
                      "namespace=\"default\"} 2"),
            std::string::npos);
  // The search stops after the labels because the value is the current time.
  EXPECT_NE(text.find("last_update_timestamp_seconds{category=\"logging\",name=\"bad.p\","
                      "namespace=\"remote\"}"),
            std::string::npos);
  // The skip comes after the text checks, so those run without promtool too.
  if (!metrics::HavePromtool()) GTEST_SKIP() << "promtool not installed";
  auto res = metrics::RunPromtool(text);
  EXPECT_EQ(res.faults, "") << res.output;
}

TEST(RecStats, RecorderSlot) {
  EXPECT_EQ(GetStatsRecorder(), nullptr);
  auto s = NewRecStats("t_slot", "pipeline", {}, 1);
  SetStatsRecorder(s);
  EXPECT_EQ(GetStatsRecorder(), s);
  // The slot outlives the test; emptying it lets the first check hold again if the test is
  // repeated in one process.
  SetStatsRecorder(nullptr);
  EXPECT_EQ(GetStatsRecorder(), nullptr);
}

}  // namespace
}  // namespace qv::scripthost
