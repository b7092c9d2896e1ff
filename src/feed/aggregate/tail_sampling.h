#pragma once
// Tail sampling: keeping or dropping whole groups of points after the fact
// (all spans of one trace, or all log or RUM points sharing a group value).
//
// TailSamplingConfigs holds the three sections; Init fills defaults,
// normalises the pipeline lists, completes the built-in metric lists and
// validates, reporting every problem in one error ("; "-joined) while still
// leaving the configuration normalised. Once Init has run (or not) the
// configuration is only read and may serve any number of threads.
//
// Decoding: UnmarshalTOML reads the rule file (data_ttl a duration text or
// nanoseconds; the trace pipelines under "sampling_pipeline"),
// UnmarshalJSON the gateway's form (data_ttl in nanoseconds; "pipelines").
// MarshalJSON writes the gateway's form.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "feed/aggregate/tsdata.h"
#include "point/category.h"
#include "point/point.h"

namespace qv::filter {
struct WhereConditions;
}

namespace qv::feed::aggregate {

using PipelineType = std::string;
inline constexpr std::string_view kPipelineCondition = "condition";
inline constexpr std::string_view kPipelineProbabilistic = "probabilistic";
using PipelineAction = std::string;
inline constexpr std::string_view kActionKeep = "keep";
// kActionDrop ("drop") comes from rules.h.

struct SamplingPipeline {
  std::string Name;
  PipelineType Type;
  std::string Condition;
  PipelineAction Action;
  double Rate = 0;
  std::vector<std::string> HashKeys;  // carried and printed only

  // Parsed from Condition by Apply; null when there is no condition.
  std::shared_ptr<const filter::WhereConditions> conds;

  // Parses Condition into conds (an empty one clears conds); the parser's
  // error as it is.
  absl::Status Apply();
  // Whether the pipeline decides over the packet: (true, the packet) when it
  // keeps it, (true, null) when it drops it, (false, the packet) when none of
  // the packet's points is one the pipeline applies to. A null packet gives
  // (false, null).
  std::pair<bool, std::shared_ptr<DataPacket>> DoAction(std::shared_ptr<DataPacket> packet) const;
};
using SamplingPipelineRef = std::shared_ptr<SamplingPipeline>;

struct DerivedMetric {
  std::string Name;
  std::string Type;  // an aggregation method name
  std::string Condition;
  std::vector<std::string> Groupby;
};

struct BuiltinMetricCfg {
  std::string Name;
  bool Enabled = false;
};

struct TraceTailSampling {
  int64_t DataTTL = 0;  // nanoseconds
  std::vector<std::shared_ptr<DerivedMetric>> DerivedMetrics;
  std::vector<std::shared_ptr<BuiltinMetricCfg>> BuiltinMetrics;
  std::vector<SamplingPipelineRef> Pipelines;
  int64_t Version = 0;
  std::string GroupKey;
};

// One grouping of logging or RUM points by the value of GroupKey.
struct GroupDimension {
  std::string GroupKey;
  std::vector<SamplingPipelineRef> Pipelines;
  std::vector<std::shared_ptr<DerivedMetric>> DerivedMetrics;
};
using LoggingGroupDimension = GroupDimension;
using RUMGroupDimension = GroupDimension;

// The logging and the RUM section have the same members.
struct GroupTailSampling {
  int64_t DataTTL = 0;  // nanoseconds
  int64_t Version = 0;
  std::vector<std::shared_ptr<BuiltinMetricCfg>> BuiltinMetrics;
  std::vector<std::shared_ptr<GroupDimension>> GroupDimensions;
};
using LoggingTailSampling = GroupTailSampling;
using RUMTailSampling = GroupTailSampling;

struct TailSamplingConfigs {
  std::shared_ptr<TraceTailSampling> Tracing;
  std::shared_ptr<LoggingTailSampling> Logging;
  std::shared_ptr<RUMTailSampling> RUM;
  int64_t Version = 0;

  absl::Status Init();
  // Decoding merges into this record; unknown keys are ignored.
  absl::Status UnmarshalTOML(std::string_view toml);
  absl::Status UnmarshalJSON(std::string_view json);
  absl::StatusOr<std::string> MarshalJSON() const;
};

// The one-line summary; "<nil>" for null.
std::string ToString(const TailSamplingConfigs* c);

inline constexpr int64_t kTraceDefaultTTL = 300'000'000'000;  // 5 minutes
inline constexpr int64_t kGroupDefaultTTL = 60'000'000'000;   // 1 minute

// The group id hash: 64-bit FNV-1a of the text's bytes.
uint64_t HashTraceID(std::string_view text);

// Packets by group id hash.
using PacketTable = std::map<uint64_t, std::shared_ptr<DataPacket>>;

// Spans grouped by their text "trace_id"; spans without one are logged
// ("invalid trace_id:%v"), join no packet and go to *unplaced when it is
// given.
PacketTable PickTrace(std::string_view source, const std::vector<point::PointRef>& pts,
                      int64_t version, std::vector<point::PointRef>* unplaced = nullptr);

// Points grouped by the text of their group-key value, and the points whose
// value is missing or empty, in input order.
struct GroupPick {
  PacketTable packets;
  std::vector<point::PointRef> rest;
};
GroupPick PickByGroupKey(std::string_view group_key, std::string_view source,
                         const std::vector<point::PointRef>& pts, point::Category cat);
GroupPick PickLogging(const LoggingGroupDimension& dim, std::string_view source,
                      const std::vector<point::PointRef>& pts);
GroupPick PickRUM(const RUMGroupDimension& dim, std::string_view source,
                  const std::vector<point::PointRef>& pts);

// The decision of a list of pipelines over a packet: the first point (in
// payload order) that some pipeline applies to decides, with the first such
// pipeline. Same answer form as DoAction.
std::pair<bool, std::shared_ptr<DataPacket>> EvaluatePipelines(
    const std::vector<SamplingPipelineRef>& pipelines, std::shared_ptr<DataPacket> packet);

}  // namespace qv::feed::aggregate
