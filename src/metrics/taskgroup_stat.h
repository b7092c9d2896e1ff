#pragma once
// Per-group task statistics of the status snapshot, filled from the
// quorvel_taskgroup_* metrics. The texts are the durations written as Go
// writes them ("1.5s"); the *_ns members carry the same durations in
// nanoseconds.

#include <cstdint>
#include <string>

#include "absl/time/time.h"

namespace qv::taskgroup {

struct RunningStatInfo {
  int64_t Total = 0;                   // "finished_tasks"
  int64_t RunningTotal = 0;            // "running_tasks"
  std::string CostTime;                // "total_cost_time"
  std::string MinCostTime;             // "min_cost_time"
  std::string MaxCostTime;             // "max_cost_time"
  int64_t ErrCount = 0;                // "err_count"
  absl::Duration CostTimeDuration;     // "cost_time_ns"
  absl::Duration MinCostTimeDuration;  // "min_cost_time_ns"
  absl::Duration MaxCostTimeDuration;  // "max_cost_time_ns"

  // Sets the three durations and their texts.
  void SetCosts(absl::Duration total, absl::Duration min, absl::Duration max);
  std::string ToJson() const;
};

}  // namespace qv::taskgroup
