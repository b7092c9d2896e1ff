/*
 * Builds the metric families of four components and registers each group with the metrics
 * registry. Every accessor keeps a function-local static pointer whose initializer creates the
 * vectors, registers them and returns the struct, so later calls only dereference it.
 * RegisterCatalogues runs those initializers at one point, along with the clock, election and
 * task-group registrations.
 */
#include "metrics/catalogues.h"

#include "base/install_paths.h"
#include "metrics/election.h"
#include "metrics/ntp_metrics.h"
#include "metrics/taskgroup.h"

namespace qv::metrics {
namespace {

// Prefix, subsystem and name are joined with underscores in the published name: "tailer" and
// "open_files" become quorvel_tailer_open_files.
Opts Make(const char* subsystem, const char* name, const char* help,
          std::vector<std::string> labels) {
  return {.Namespace = "quorvel",
          .Subsystem = subsystem,
          .Name = name,
          .Help = help,
          .Labels = std::move(labels)};
}

// Takes the options by value so that the objectives can be set before the whole is moved into the
// new vector.
SummaryVec* Summary(Opts opts) {
  opts.Objectives = base::DefaultObjectives();
  return NewSummaryVec(std::move(opts));
}

}  // namespace

const TailerMetrics& Tailer() {
  // The language runs this initializer once even when threads race for the first call, so the
  // names are not registered twice. The struct is never deleted, which keeps the returned
  // reference valid during process exit.
  static const TailerMetrics* m = [] {
    auto t = [](const char* name, const char* help, std::vector<std::string> labels) {
      return Make("tailer", name, help, std::move(labels));
    };
    // The initializers are positional and must follow the member order of TailerMetrics: two
    // swapped counters would still compile, but each would count under the other's name.
    auto* r = new TailerMetrics{
        NewCounterVec(t("receive_create_event_total", "Total number of received create events",
                        {"source", "type"})),
        NewCounterVec(t("discard_log_total",
                        "Total number of discarded logs based on the whitelist",
                        {"source", "filepath"})),
        NewGaugeVec(t("open_files", "Total number of currently open files", {"source", "max"})),
        NewCounterVec(t("parse_fail_total", "Total number of failed parse attempts",
                        {"source", "filepath", "mode"})),
        NewCounterVec(t("multiline_state_total", "Total number of multiline states encountered",
                        {"source", "state"})),
        NewCounterVec(t("file_rotate_total", "Total number of file rotations performed",
                        {"source", "filepath"})),
        Summary(t("socket_log_length", "Length distribution of logs for socket communication",
                  {"network"})),
        NewCounterVec(t("socket_feed_message_count_total",
                        "Total number of messages fed to the socket", {"network"})),
        NewCounterVec(t("socket_connect_status_total",
                        "Total number of socket connection status events", {"network", "status"})),
        NewCounterVec(t("text_decode_errors_total", "Total count of text decoding failures",
                        {"source", "character_encoding", "error_type"})),
    };
    // This list is separate from the struct, so a new member has to be added here as well or it is
    // created without being registered.
    MustRegister({r->receive_create_event, r->discard_log, r->open_files, r->parse_fail,
                  r->multiline_state, r->file_rotate, r->socket_log_length, r->socket_feed_message,
                  r->socket_connect_status, r->text_decode_errors});
    return r;
  }();
  return *m;
}

const FileProviderMetrics& FileProvider() {
  static const FileProviderMetrics* m = [] {
    auto* r = new FileProviderMetrics{
        Summary(
            Make("input_tailer_scanner", "cost_seconds", "Scanning costs seconds", {"pattern"})),
        Summary(
            Make("input_tailer_scanner", "files", "Total number of scanned files", {"pattern"})),
    };
    MustRegister({r->cost_seconds, r->files});
    return r;
  }();
  return *m;
}

const IngestionCanaryMetrics& IngestionCanary() {
  static const IngestionCanaryMetrics* m = [] {
    // One list serves both families, so query counts and durations can be matched label by label.
    const std::vector<std::string> labels = {"category", "storage_index", "status"};
    auto* r = new IngestionCanaryMetrics{
        Summary(Make("ingestion_canary", "hqs_query_duration_seconds",
                     "HQS query duration in seconds", labels)),
        NewCounterVec(
            Make("ingestion_canary", "hqs_query_total", "Total number of HQS queries", labels)),
    };
    MustRegister({r->hqs_query_duration, r->hqs_query_total});
    return r;
  }();
  return *m;
}

const RemoteJobMetrics& RemoteJob() {
  static const RemoteJobMetrics* m = [] {
    auto* r = new RemoteJobMetrics{Summary(Make(
        "remote_job", "jvm_dump", "JVM dump job execution time statistics", {"name", "status"}))};
    MustRegister({r->jvm_dump});
    return r;
  }();
  return *m;
}

// The returned references are dropped because only the registration on first use matters here.
void RegisterCatalogues() {
  Tailer();
  FileProvider();
  IngestionCanary();
  RemoteJob();
  Ntp();
  election::Metrics();
  taskgroup::RegisterMetrics();
}

}  // namespace qv::metrics
