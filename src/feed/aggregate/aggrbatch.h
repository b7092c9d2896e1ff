#pragma once
// The aggregation records of "aggregate/aggrbatch.proto" (proto package
// "aggregate.v1"): Batchs, AggregationBatch, AggregationAlgo and its three
// option records, with a hand-written codec whose bytes are fixed:
// - fields in ascending number; zero numbers and empty texts are not written,
//   a present record is written even when empty (key and length 0);
// - an aggregation_opts entry always carries its key and carries its value
//   only when the value is present; an add_tags entry carries both;
// - an options choice whose record is absent writes nothing;
// - doubles are written packed and read packed or one by one.
// Unmarshal merges into the record, takes texts without a UTF-8 check, drops
// fields the schema does not define and stops at the first error with the
// generated decoders' texts ("proto: AggregationAlgo: illegal tag 0 (wire
// type 0)", "unexpected EOF", ...). Nothing here logs or takes a lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "point/field.h"
#include "point/pb.h"

namespace qv::feed::aggregate {

using point::Message;
namespace wire = point::wire;

#define QV_AGG_RECORD_OPS(T) QV_POINT_RECORD_OPS(T)

struct HistogramOptions : Message<HistogramOptions> {
  std::vector<double> buckets;
  QV_AGG_RECORD_OPS(HistogramOptions)
};

struct ExpoHistogramOptions : Message<ExpoHistogramOptions> {
  int32_t max_scale = 0;
  int32_t max_buckets = 0;
  bool record_min_max = false;
  QV_AGG_RECORD_OPS(ExpoHistogramOptions)
};

struct QuantileOptions : Message<QuantileOptions> {
  std::vector<double> percentiles;
  QV_AGG_RECORD_OPS(QuantileOptions)
};

// The choices of the oneof "options"; each may hold an absent record.
struct AggregationAlgo_HistogramOpts {
  std::shared_ptr<HistogramOptions> histogram_opts;
};
struct AggregationAlgo_ExpoOpts {
  std::shared_ptr<ExpoHistogramOptions> expo_opts;
};
struct AggregationAlgo_QuantileOpts {
  std::shared_ptr<QuantileOptions> quantile_opts;
};
using AlgoOptions = std::variant<std::monostate, AggregationAlgo_HistogramOpts,
                                 AggregationAlgo_ExpoOpts, AggregationAlgo_QuantileOpts>;

// "<nil>" with no choice, else "&AggregationAlgo_QuantileOpts{QuantileOpts:...,}".
std::string OptionsString(const AlgoOptions& o);

struct AggregationAlgo : Message<AggregationAlgo> {
  std::string method;  // as configured: never normalised here
  std::string source_field;
  int64_t window = 0;  // nanoseconds
  std::map<std::string, std::string> add_tags;
  AlgoOptions options;

  // The options record of that choice, null when another (or none) is set.
  const HistogramOptions* GetHistogramOpts() const;
  const ExpoHistogramOptions* GetExpoOpts() const;
  const QuantileOptions* GetQuantileOpts() const;

  QV_AGG_RECORD_OPS(AggregationAlgo)
};
using AggregationAlgoRef = std::shared_ptr<AggregationAlgo>;
// Algorithms by name; a value may be absent. Rules share one table's
// algorithms between all their batches.
using AggregationOpts = std::map<std::string, AggregationAlgoRef>;

struct AggregationBatch : Message<AggregationBatch> {
  uint64_t routing_key = 0;
  uint64_t config_hash = 0;
  std::optional<std::string> raw_config;  // absent and empty compare equal
  AggregationOpts aggregation_opts;
  std::shared_ptr<point::PBPoints> points;  // null: absent
  uint64_t pick_key = 0;

  QV_AGG_RECORD_OPS(AggregationBatch)
};

// Spelt without an e, on the wire too.
struct Batchs : Message<Batchs> {
  std::vector<AggregationBatch> batchs;
  uint64_t pick_key = 0;

  QV_AGG_RECORD_OPS(Batchs)
};

// Method names of aggregation algorithms.
using AlgoMethod = std::string;
inline constexpr std::string_view kMethodAvg = "avg";
inline constexpr std::string_view kMethodCount = "count";
inline constexpr std::string_view kMethodCountDistinct = "count_distinct";
inline constexpr std::string_view kMethodExpoHistogram = "expo_histogram";
inline constexpr std::string_view kMethodFirst = "first";
inline constexpr std::string_view kMethodHistogram = "histogram";
inline constexpr std::string_view kMethodLast = "last";
inline constexpr std::string_view kMethodMax = "max";
inline constexpr std::string_view kMethodMin = "min";
inline constexpr std::string_view kMethodQuantiles = "quantiles";
inline constexpr std::string_view kMethodStdev = "stdev";
inline constexpr std::string_view kMethodSum = "sum";

// Trimmed and lower-cased; "merge_histogram" reads as "histogram" and
// "method_unspecified" as no method (the empty text). Other texts, known
// names or not, come back as trimmed and lower-cased.
AlgoMethod NormalizeAlgoMethod(std::string_view text);

// The common members of an aggregation calculator (no calculator is built
// here); String is its multi-line debug text.
struct MetricBase {
  point::PBPointRef pt;
  std::vector<std::pair<std::string, std::string>> aggr_tags;
  std::string key;
  std::string name;
  uint64_t hash = 0;
  int64_t window = 0;          // nanoseconds
  int64_t next_wall_time = 0;  // Unix nanoseconds
  int heap_idx = 0;

  // nextWallTime is shown in the given zone (the agent passes its local one).
  std::string String(absl::TimeZone local) const;
};

}  // namespace qv::feed::aggregate
