#pragma once
// A vector's series at one collection, in plain values: the registry's
// vectors fill them without the exposition model (metrics.proto), and the
// gathering code (gather.cc) turns them into a MetricFamily. So a program that
// counts but never gathers does not link the protobuf runtime.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "metrics/registry.h"

namespace qv::metrics {

// The MetricType numbers of the exposition model, as Collector::Desc::type
// holds them.
inline constexpr int kCounterFamily = 0;
inline constexpr int kGaugeFamily = 1;
inline constexpr int kSummaryFamily = 2;
inline constexpr int kHistogramFamily = 4;

// One series; the label texts stay owned by the vector while it is read.
struct MetricSnapshot {
  std::vector<std::pair<std::string_view, std::string_view>> labels;  // by name
  double value = 0;                                                   // counters and gauges
  uint64_t count = 0;                                                 // summaries and histograms
  double sum = 0;
  std::vector<std::pair<double, double>> quantiles;  // quantile, value
  std::vector<std::pair<uint64_t, double>> buckets;  // cumulative count, upper bound
};

struct FamilyHead {
  const std::string& name;
  const std::string& help;
  int type = kCounterFamily;
  size_t series = 0;  // how many times next fills a series
};

// Appends the family in the exposition model, calling next for each of its
// series in turn with the same snapshot, emptied of labels, quantiles and
// buckets. Defined beside Gather in gather.cc and declared weak: every
// program that gathers links that file, and one that never does leaves it
// (and the protobuf runtime) out; its vectors then collect nothing. A plain
// reference cannot do this: the vectors' virtual Collect is linked wherever
// a vector is made.
[[gnu::weak]] void AppendFamily(const FamilyHead& head,
                                absl::FunctionRef<void(MetricSnapshot*)> next,
                                std::vector<MetricFamily>* out);

}  // namespace qv::metrics
