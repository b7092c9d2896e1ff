/*
 * Compares published families with a golden table and checks which quantiles the summaries report.
 * The tests share one process-wide registry: they get the catalogues registered by asking for
 * them, then read the result back through Gather or FindMetric. Samples stay in that registry from
 * one test to the next, so the zero check on the clock metrics has to run before the test that
 * observes a time difference.
 */
#include "metrics/catalogues.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "metrics.pb.h"
#include "metrics/election.h"
#include "metrics/ntp_metrics.h"
#include "metrics/test_gather.h"

namespace qv::metrics {
namespace {

using io::prometheus::client::MetricType;

// What one family must publish. The labels may be listed in any order, since the comparison sorts
// them first.
struct Golden {
  const char* name;
  MetricType type;
  const char* help;
  std::vector<std::string> labels;
};

// Touches one child so the family shows in a gather.
void Touch(Collector* c, size_t labels) {
  // Supplies one placeholder value per declared label; a family without labels gets an empty list.
  const std::vector<std::string> values(labels, "x");
  // The collector's dynamic type decides which cast succeeds; a failed cast gives null and its
  // branch is skipped.
  if (auto* v = dynamic_cast<CounterVec*>(c)) v->WithLabelValues(values);
  if (auto* v = dynamic_cast<GaugeVec*>(c)) v->WithLabelValues(values);
  if (auto* v = dynamic_cast<SummaryVec*>(c)) v->WithLabelValues(values);
}

// Metrics without labels are listed before anything touches them.
TEST(Catalogues, UnlabelledNtpMetricsShowAtZero) {
  RegisterCatalogues();
  auto sync = FindMetric("quorvel_ntp_sync_total", {});
  // Stops the test here if the metric is not listed, before the optional is dereferenced.
  ASSERT_TRUE(sync.has_value());
  EXPECT_EQ(sync->counter().value(), 0);
  auto diff = FindMetric("quorvel_ntp_time_diff", {});
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(diff->summary().sample_count(), 0u);
}

// Works in two passes. The first compares descriptors, which exist without any samples, and
// touches each collector; the second gathers and checks the metric type, which Golden holds but
// the first pass does not compare. The touching has to come before the gather, or labelled
// families would have no child to show.
TEST(Catalogues, NamesTypesHelpAndLabels) {
  RegisterCatalogues();
  const auto C = MetricType::COUNTER, G = MetricType::GAUGE, S = MetricType::SUMMARY;
  const auto& t = Tailer();
  const auto& fp = FileProvider();
  const auto& ic = IngestionCanary();
  const auto& el = election::Metrics();
  // clang-format off
  const std::vector<std::pair<Collector*, Golden>> cases = {
      {t.receive_create_event, {"quorvel_tailer_receive_create_event_total", C, "Total number of received create events", {"source", "type"}}},
      {t.discard_log, {"quorvel_tailer_discard_log_total", C, "Total number of discarded logs based on the whitelist", {"source", "filepath"}}},
      {t.open_files, {"quorvel_tailer_open_files", G, "Total number of currently open files", {"source", "max"}}},
      {t.parse_fail, {"quorvel_tailer_parse_fail_total", C, "Total number of failed parse attempts", {"source", "filepath", "mode"}}},
      {t.multiline_state, {"quorvel_tailer_multiline_state_total", C, "Total number of multiline states encountered", {"source", "state"}}},
      {t.file_rotate, {"quorvel_tailer_file_rotate_total", C, "Total number of file rotations performed", {"source", "filepath"}}},
      {t.socket_log_length, {"quorvel_tailer_socket_log_length", S, "Length distribution of logs for socket communication", {"network"}}},
      {t.socket_feed_message, {"quorvel_tailer_socket_feed_message_count_total", C, "Total number of messages fed to the socket", {"network"}}},
      {t.socket_connect_status, {"quorvel_tailer_socket_connect_status_total", C, "Total number of socket connection status events", {"network", "status"}}},
      {t.text_decode_errors, {"quorvel_tailer_text_decode_errors_total", C, "Total count of text decoding failures", {"source", "character_encoding", "error_type"}}},
      {fp.cost_seconds, {"quorvel_input_tailer_scanner_cost_seconds", S, "Scanning costs seconds", {"pattern"}}},
      {fp.files, {"quorvel_input_tailer_scanner_files", S, "Total number of scanned files", {"pattern"}}},
      {ic.hqs_query_duration, {"quorvel_ingestion_canary_hqs_query_duration_seconds", S, "HQS query duration in seconds", {"category", "storage_index", "status"}}},
      {ic.hqs_query_total, {"quorvel_ingestion_canary_hqs_query_total", C, "Total number of HQS queries", {"category", "storage_index", "status"}}},
      {RemoteJob().jvm_dump, {"quorvel_remote_job_jvm_dump", S, "JVM dump job execution time statistics", {"name", "status"}}},
      {Ntp().sync_total_family, {"quorvel_ntp_sync_total", C, "Total count synced with remote NTP server", {}}},
      {Ntp().time_diff_family, {"quorvel_ntp_time_diff", S, "Time difference(seconds) between remote NTP server", {}}},
      {el.pause, {"quorvel_election_pause_total", C, "Input paused count when election failed", {"id", "namespace"}}},
      {el.resume, {"quorvel_election_resume_total", C, "Input resume count when election OK", {"id", "namespace"}}},
      {el.switched, {"quorvel_election_switched_total", C, "Election status switch count", {"namespace", "status"}}},
      {el.status, {"quorvel_election_status", G, "Quorvel election status, if metric = 0, meas not elected, or the elected time(unix timestamp second)", {"elected_id", "id", "namespace", "status"}}},
      {el.inputs, {"quorvel_election_inputs", G, "Quorvel election input count", {"namespace"}}},
  };
  // clang-format on
  for (const auto& [collector, want] : cases) {
    const auto descs = collector->Describe();
    // Each vector describes exactly one family; the assertion also protects the descs[0] accesses
    // that follow.
    ASSERT_EQ(descs.size(), 1u) << want.name;
    EXPECT_EQ(descs[0].fq_name, want.name);
    EXPECT_EQ(descs[0].help, want.help) << want.name;
    // The descriptor is expected to hold its label names in sorted order, so a golden {source,
    // filepath} is compared as {filepath, source}.
    std::vector<std::string> sorted = want.labels;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(descs[0].label_names, sorted) << want.name;
    // The golden label count is used here, which the comparison above has just checked against the
    // descriptor.
    Touch(collector, want.labels.size());
  }
  std::vector<MetricFamily> fams;
  ASSERT_TRUE(Gather(&fams).ok());
  for (const auto& [collector, want] : cases) {
    // Looking each family up by name makes the order of the gather irrelevant and ignores families
    // that are not in the table.
    auto it = std::find_if(fams.begin(), fams.end(),
                           [&](const MetricFamily& f) { return f.name() == want.name; });
    // Ends the test when the family is missing, because the end iterator must not be dereferenced
    // below.
    ASSERT_NE(it, fams.end()) << want.name;
    EXPECT_EQ(it->type(), want.type) << want.name;
  }
  // Registering again changes nothing (each catalogue registers once).
  RegisterCatalogues();
}

// Covers a summary without labels and a labelled child, so both ways of reaching a summary are
// shown to carry the same objectives.
TEST(Catalogues, SummaryObjectives) {
  Ntp().time_diff->Observe(2);
  RemoteJob().jvm_dump->WithLabelValues({"job", "ok"})->Observe(1);
  // Collects the quantile ranks, not the estimated values. A metric that is not found gives an
  // empty list, so the comparison below fails with a visible difference instead of reading an
  // empty optional.
  auto quantiles = [](const std::string& name, const std::vector<std::string>& labels) {
    std::vector<double> qs;
    auto m = FindMetric(name, labels);
    if (m) {
      for (const auto& q : m->summary().quantile()) qs.push_back(q.quantile());
    }
    return qs;
  };
  // The comparison is ordered and has no tolerance: the ranks must come in ascending order and
  // equal these literals.
  EXPECT_EQ(quantiles("quorvel_ntp_time_diff", {}), (std::vector<double>{0.5, 0.9, 0.99}));
  EXPECT_EQ(quantiles("quorvel_remote_job_jvm_dump", {"job", "ok"}),
            (std::vector<double>{0.5, 0.9, 0.99}));
}

}  // namespace
}  // namespace qv::metrics
