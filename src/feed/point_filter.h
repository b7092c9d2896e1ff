#pragma once
// The point filter: drops fed points that match one of their category's
// conditions (the condition language of filter/). Conditions are kept per
// category name; the filter loader (outside this module) replaces them with
// Replace while feeding threads filter under the read lock, so one filtering
// pass sees one whole set of conditions.
//
// A condition reads a point's own tags and fields and, beside them, extra
// keys by category: "category" always; "measurement" (metric), "source"
// (network, keyevent, object_change, logging, rum, dialtesting) or "class"
// (object, custom_object) holding the measurement name. The point's own key
// shadows an extra key of the same name.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "feed/feed.h"
#include "filter/kvs.h"
#include "metrics/registry.h"

namespace qv::filter {
struct WhereConditions;
}

namespace qv::feed {

// The view of one point that conditions are evaluated against. Lives on the
// caller's stack; Setup refills it for the next point.
class FilterKVs final : public filter::KVs {
 public:
  void Setup(point::Category cat, const point::Point* pt);
  std::optional<filter::Value> Get(std::string_view key) const override;

 private:
  struct Extra {
    std::string_view key, value;
    // Whether the point has a key of this name itself: -1 until first asked.
    mutable int8_t shadowed = -1;
  };
  const point::Point* pt_ = nullptr;
  point::Category cat_ = point::Category::kUnknown;
  std::string_view category_;  // the category's name, never empty once set
  std::string_view nameKey_;   // the extra key of the measurement name, if any
  Extra ext_[2];
  int n_ext_ = 0;
};

using ConditionMap = std::map<std::string, std::shared_ptr<const filter::WhereConditions>>;

// Whether the point matches one of the conditions (the error is always OK).
std::pair<bool, absl::Status> CheckPointFiltered(const filter::WhereConditions& conds,
                                                 point::Category cat, const point::Point& pt);

class PointFilter {
 public:
  explicit PointFilter(std::string source = "") : source_(std::move(source)) {}

  // The points to keep, in order. A category without conditions comes back
  // unchanged and touches no metric.
  std::vector<point::PointRef> FilterPts(point::Category cat, std::vector<point::PointRef> pts);

  // The loader's replacement of both maps (by category name) and the source
  // label, under the write lock.
  void Replace(std::string source, ConditionMap conditions, std::map<std::string, std::string> raw);

  // The loader's own state, which filtering does not read.
  std::string md5;
  std::string dumpDir;
  absl::Duration pullInterval;

 private:
  mutable std::shared_mutex mtx_;
  std::string source_;
  ConditionMap conditions_;
  std::map<std::string, std::string> rawConditions_;
};

// The process-wide filter: absent until the loader installs one. A feeding
// pass holds the filter it took, so one installed later (or none) never
// frees it under that pass; the loader swaps conditions with Replace.
std::shared_ptr<PointFilter> GetPointFilter();
void SetPointFilter(std::shared_ptr<PointFilter> f);

// The filter's metrics (quorvel_filter_*), registered on first use.
struct FilterMetricVecs {
  metrics::CounterVec* point_dropped_total;          // category, filters, source
  metrics::CounterVec* point_total;                  // category, filters, source
  metrics::GaugeVec* parse_error;                    // error, filters
  metrics::GaugeVec* last_update_timestamp_seconds;  // no labels
  metrics::SummaryVec* pull_latency_seconds;         // status
  metrics::SummaryVec* latency_seconds;              // category, filters, source
  metrics::CounterVec* update_total;                 // no labels
};
const FilterMetricVecs& FilterMetrics();

// The process-wide debug switch that logs every dropped point.
bool SinkDetail();
void SetSinkDetail(bool on);

}  // namespace qv::feed
