#pragma once
// The self-metrics of the log tailer, the log-tail file provider, the
// ingestion canary and the remote-job runner: the names, labels and help
// texts these components publish. Each catalogue is registered, in the order
// of its members, the first time it is asked for; RegisterCatalogues registers
// every catalogue of the process at start-up so /metrics lists them all.
// Summaries use base::DefaultObjectives.

#include "metrics/registry.h"

namespace qv::metrics {

struct TailerMetrics {                // quorvel_tailer_*
  CounterVec* receive_create_event;   // {source, type}
  CounterVec* discard_log;            // {source, filepath}
  GaugeVec* open_files;               // {source, max}
  CounterVec* parse_fail;             // {source, filepath, mode}
  CounterVec* multiline_state;        // {source, state}
  CounterVec* file_rotate;            // {source, filepath}
  SummaryVec* socket_log_length;      // {network}
  CounterVec* socket_feed_message;    // {network}
  CounterVec* socket_connect_status;  // {network, status}
  CounterVec* text_decode_errors;     // {source, character_encoding, error_type}
};
const TailerMetrics& Tailer();

struct FileProviderMetrics {  // quorvel_input_tailer_scanner_*
  SummaryVec* cost_seconds;   // {pattern}
  SummaryVec* files;          // {pattern}
};
const FileProviderMetrics& FileProvider();

struct IngestionCanaryMetrics {  // quorvel_ingestion_canary_*, {category, storage_index, status}
  SummaryVec* hqs_query_duration;
  CounterVec* hqs_query_total;
};
const IngestionCanaryMetrics& IngestionCanary();

struct RemoteJobMetrics {
  SummaryVec* jvm_dump;  // quorvel_remote_job_jvm_dump {name, status}
};
const RemoteJobMetrics& RemoteJob();

// The catalogues above plus the clock, election and task-group metrics.
void RegisterCatalogues();

}  // namespace qv::metrics
