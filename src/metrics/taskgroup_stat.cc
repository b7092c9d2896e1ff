/*
 * Fills the cost fields of a statistics record and writes the record as JSON. SetCosts derives the
 * texts from the durations; ToJson prints both without comparing them, so costs should be set
 * through SetCosts to agree.
 */
#include "metrics/taskgroup_stat.h"

#include "gotext/go_duration.h"
#include "base/json_writer.h"

namespace qv::taskgroup {

void RunningStatInfo::SetCosts(absl::Duration total, absl::Duration min, absl::Duration max) {
  CostTimeDuration = total;
  MinCostTimeDuration = min;
  MaxCostTimeDuration = max;
  CostTime = gotext::DurationString(total);
  MinCostTime = gotext::DurationString(min);
  MaxCostTime = gotext::DurationString(max);
}

std::string RunningStatInfo::ToJson() const {
  base::JsonWriter w;
  // The key order is part of the output: the test compares the whole text.
  w.BeginObject()
      .Key("finished_tasks")
      .Int(Total)
      .Key("running_tasks")
      .Int(RunningTotal)
      .Key("total_cost_time")
      .String(CostTime)
      .Key("min_cost_time")
      .String(MinCostTime)
      .Key("max_cost_time")
      .String(MaxCostTime)
      .Key("err_count")
      .Int(ErrCount)
      .Key("cost_time_ns")
      .Int(absl::ToInt64Nanoseconds(CostTimeDuration))
      .Key("min_cost_time_ns")
      .Int(absl::ToInt64Nanoseconds(MinCostTimeDuration))
      .Key("max_cost_time_ns")
      .Int(absl::ToInt64Nanoseconds(MaxCostTimeDuration))
      .EndObject();
  // If the writer reports a failure, the caller gets an empty string, not an error.
  return w.Finish().value_or("");
}

}  // namespace qv::taskgroup
