#pragma once
// The agent's status snapshot for the control application: build and host
// facts, runtime figures, the election state and per-component statistics
// read back from one gather of the process registry. Nothing is kept
// between calls; each call gathers once. Times are written in the agent's
// local zone (base/time_zone.h), durations as nanosecond integers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "metrics/registry.h"
#include "metrics/taskgroup_stat.h"

namespace qv::httpapi {

struct enabledInput {
  std::string input;
  int64_t instances = 0;
  int64_t panic = 0;
};

struct RuntimeInfo {
  int64_t tasks = 1;
  uint64_t heap_alloc = 0;
  uint64_t total_sys = 0;
  double cpu_usage = 0;
  uint64_t gc_pause_total = 0;
  uint32_t gc_num = 0;
  int64_t gc_avg_bytes = 0;
};

struct IOStats {
  std::map<std::string, std::pair<int64_t, int64_t>> chan_usage;  // category -> usage, capacity
};

struct FilterStats {
  int64_t pull_count = 0;
  int64_t pull_failed = 0;
};

struct APIStat {
  int64_t total_count = 0;
  int64_t c2xx = 0, c3xx = 0, c4xx = 0, c5xx = 0;
};

struct inputsStat {
  std::string category;
  int64_t feed_total = 0;
  int64_t filtered = 0;
  std::optional<absl::Time> last;  // unset: the zero time
  std::string last_error;
  std::optional<absl::Time> last_error_ts;
  int64_t avg_collect_cost = 0;  // nanoseconds
  std::string p90_lat = "-";
  std::string p90_pts = "-";
};

struct taskSummary {
  int64_t finished_tasks = 0;
  int64_t running_tasks = 0;
  std::map<std::string, taskgroup::RunningStatInfo> Items;
};

struct QuorvelStats {
  taskSummary task_stats;
  std::map<std::string, enabledInput> enabled_input_list;
  RuntimeInfo process_runtime;
  std::vector<std::string> available_inputs;
  std::string hostname, version, build_at, branch, uptime, os_arch;
  std::string elected;
  std::string resource_limit;
  int64_t open_files = -1;
  std::map<std::string, APIStat> http_metrics;
  std::map<std::string, inputsStat> inputs_status;
  IOStats io_stats;
  FilterStats filter_stats;
  bool docker = false;
  bool auto_update = false;
  std::string usage_trace_json = "{}";
  std::optional<std::string> runtime_cpu_usage;  // quorvel_runtime_info.cpu_usage

  absl::StatusOr<std::string> ToJson() const;
};

// What the snapshot reads from components this module cannot see.
struct StatsSources {
  std::function<int()> input_kinds;  // kinds in the input registry
  // The usage-trace record's JSON; unset: an empty record's.
  std::function<std::string()> usage_trace;
};
void SetStatsSources(StatsSources sources);

// A fresh snapshot of the process registry, or its gather error unchanged.
absl::StatusOr<QuorvelStats> GetStats();
// The snapshot of already gathered families.
QuorvelStats StatsFromFamilies(const std::vector<metrics::MetricFamily>& families);

// The value scaled into [1, 1000) by a power of 1000, cut to three decimals
// and followed by a blank and the SI prefix ("1.234 k", "999 "); "" for a
// text.
using NumberValue = std::variant<int, int64_t, unsigned, uint64_t, float, double, std::string>;
std::string number(const NumberValue& value);

}  // namespace qv::httpapi
