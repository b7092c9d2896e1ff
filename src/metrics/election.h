#pragma once
// The election's configuration record, its self-metrics, the hand-over of a
// status to the election loop, and the read-back of the gathered status
// metric into an ElectionInfo for the status snapshot.
//
// The election loop writes the metrics: quorvel_election_status carries the
// elected agent in `elected_id`, a second identity in `id`, the namespace and
// the status text, with the value 0 when not elected, else the Unix seconds of
// the election.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "base/chan.h"
#include "metrics/registry.h"

namespace qv::election {

struct ElectionInfo {
  std::string Namespace;   // "namespace"
  std::string WhoElected;  // "elected_hostname"
  int64_t UpdateTime = 0;  // "elected_time": Unix seconds; 0 when not elected
  std::string Status;      // "status"

  std::string ToJson() const;
  bool operator==(const ElectionInfo&) const = default;
};

enum class ElectionStatus : int { kDisabled = 0, kSuccess, kDefeat, kBanned, kImpeached };
std::string_view StatusText(ElectionStatus s);  // "disabled", "success", ...
std::optional<ElectionStatus> ParseStatus(std::string_view text);

// The [election] section of the main configuration.
struct ElectionCfg {
  bool Enable = false;                      // enable
  std::vector<std::string> NodeWhitelist;   // node_whitelist
  bool EnableNamespaceTag = false;          // enable_namespace_tag
  std::string Namespace;                    // namespace
  std::map<std::string, std::string> Tags;  // tags
};

struct ElectionMetrics {
  metrics::CounterVec* pause;     // quorvel_election_pause_total {id, namespace}
  metrics::CounterVec* resume;    // quorvel_election_resume_total {id, namespace}
  metrics::CounterVec* switched;  // quorvel_election_switched_total {namespace, status}
  metrics::GaugeVec* status;      // quorvel_election_status {elected_id, id, namespace, status}
  metrics::GaugeVec* inputs;      // quorvel_election_inputs {namespace}
};
const ElectionMetrics& Metrics();  // registered on first use

// The unbuffered channel the election loop receives handed statuses from.
base::Chan<ElectionStatus>& StatusChan();
// Hands `s` to the loop only when it is receiving right now; otherwise fails
// at once with "busy or election not enabled" and drops the status.
absl::Status SetStatus(ElectionStatus s);

// The record of the first family named exactly quorvel_election_status.
std::optional<ElectionInfo> GetElectionInfo(const std::vector<metrics::MetricFamily>& families);
// The metric with the latest election time (the earlier one on a tie); metrics
// without exactly four labels are skipped with a warning.
std::optional<ElectionInfo> MetricElectionInfo(const metrics::MetricFamily& family);

}  // namespace qv::election
