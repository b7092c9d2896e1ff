#pragma once
// Metric-aggregation rules (AggregatorConfigure) and point selection.
//
// A rule takes the points of one category whose measurement its white-list
// accepts and whose condition holds, makes a small new point of every field
// value its metric white-list selects (the value as a float, or a boolean,
// byte string or string as it is), copies its group-by keys onto each, and
// turns each into one AggregationBatch with a routing key, a pick key and the
// configuration hash. PickPoints groups the batches by pick key. The source
// points are read and never changed.
//
// Decoding: UnmarshalJSON reads the gateway's form (default_window an integer
// count of nanoseconds); UnmarshalTOML reads a rule file by way of its JSON
// form, where default_window is a duration text ("1m30s") or a number of
// nanoseconds. Unknown keys are ignored; keys match exactly, else without
// regard to case. Setup validates and prepares the set and must succeed before
// selection; once set up, a rule set is only read and may serve any number of
// threads.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/white_list.h"
#include "feed/aggregate/aggrbatch.h"
#include "point/point.h"

namespace qv::filter {
struct WhereConditions;
}

namespace qv::feed::aggregate {

// The set's default action: empty, "drop" or "passthrough" (selection does
// not consult it).
using Action = std::string;
inline constexpr std::string_view kActionDrop = "drop";
inline constexpr std::string_view kActionPassthrough = "passthrough";

struct AggregationAlgoConfig {
  std::string method;  // sent as written
  std::string source_field;
  int64_t window = 0;  // nanoseconds; 10 or less takes the set's default_window
  std::optional<std::map<std::string, std::string>> add_tags;
  std::shared_ptr<HistogramOptions> histogram_opts;
  std::shared_ptr<ExpoHistogramOptions> expo_opts;
  std::shared_ptr<QuantileOptions> quantile_opts;
};

// The wire algorithm of a configured one (null for null): method, field,
// window, a copy of the tags when there are any, and the first options
// present of histogram, exponential histogram and quantiles.
AggregationAlgoRef ToAggregationAlgo(const AggregationAlgoConfig* config);

struct RuleSelector {
  std::string category;  // a category name, "metric" to "dialtesting"
  std::optional<std::vector<std::string>> measurements;  // empty: every measurement
  std::optional<std::vector<std::string>> metric_name;   // empty: no field
  std::string condition;                                 // filter conditions

  // Checks the category, parses the condition and builds the white-lists.
  absl::Status Setup();

  // Built by Setup.
  std::vector<base::WhiteListItem> measurements_whitelist;
  std::vector<base::WhiteListItem> fields_whitelist;
  std::shared_ptr<const filter::WhereConditions> conds;
};

struct AggregatorConfigure;

struct AggregateRule {
  std::string name;
  std::shared_ptr<RuleSelector> selector;            // required
  std::optional<std::vector<std::string>> group_by;  // sorted by Setup
  std::optional<std::map<std::string, std::shared_ptr<AggregationAlgoConfig>>> algorithms;

  // Built by Setup from algorithms; shared by every batch of the rule.
  AggregationOpts aggregation_opts;

  // The new points this rule makes of the given points, in order, whatever
  // their category.
  std::vector<point::PointRef> SelectPoints(const std::vector<point::PointRef>& pts) const;
  // The points by routing key, in input order within a key.
  std::map<uint64_t, std::vector<point::PointRef>> GroupbyPoints(
      const std::vector<point::PointRef>& pts) const;
  // One batch per selected point, in order.
  std::vector<AggregationBatch> GroupbyBatch(const AggregatorConfigure& conf,
                                             const std::vector<point::PointRef>& selected) const;

  // The keys of a point under this rule.
  uint64_t RoutingKey(const point::Point& pt) const;
  uint64_t PickKey(const point::Point& pt) const;
};

struct AggregatorConfigure {
  int64_t default_window = 0;  // nanoseconds
  std::optional<std::vector<std::shared_ptr<AggregateRule>>> aggregate_rules;
  Action action;
  bool delete_rules_point = false;

  // Set by Setup: the configuration hash and the JSON text it was taken of.
  uint64_t hash = 0;
  std::string raw;

  absl::Status UnmarshalJSON(std::string_view json);
  absl::Status UnmarshalTOML(std::string_view toml);

  absl::Status Setup();

  // Batches of the rules of that category by pick key; empty when nothing
  // was selected.
  std::map<uint64_t, Batchs> PickPoints(std::string_view category,
                                        const std::vector<point::PointRef>& pts) const;
  // Per rule, in order, the points it selects, whatever their category.
  std::vector<std::vector<point::PointRef>> SelectPoints(
      const std::vector<point::PointRef>& pts) const;
};

// The 64-bit combining step of every hash here, and the chain seed.
inline constexpr uint64_t kHashSeed = 0x9e3779b97f4a7c15;
inline uint64_t HashCombine(uint64_t h, uint64_t v) {
  return ((h + 0x9e3779b9) ^ v) * 0x517cc1b727220a95;
}
// XXH64 with seed 0.
uint64_t XXH(std::string_view text);
// h combined with the text's XXH64.
inline uint64_t HashToken(std::string_view text, uint64_t h) { return HashCombine(h, XXH(text)); }

// A span's "start_time" and "duration" (microseconds, integers or floats),
// in nanoseconds; 0 for what is missing or of another kind.
std::pair<int64_t, int64_t> GetTime(const point::Point& pt);

}  // namespace qv::feed::aggregate
