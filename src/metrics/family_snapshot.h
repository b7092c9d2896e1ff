#pragma once
// A vector's series at one collection, in plain values: the registry's
// vectors fill it without the exposition model (metrics.proto), and the
// gathering code (gather.cc) turns it into a MetricFamily. So a program that
// counts but never gathers (the installer, the upgrader) does not link the
// protobuf runtime.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "metrics/registry.h"

namespace qv::metrics {

// The MetricType numbers of the exposition model, as Collector::Desc::type
// holds them.
inline constexpr int kCounterFamily = 0;
inline constexpr int kGaugeFamily = 1;
inline constexpr int kSummaryFamily = 2;
inline constexpr int kHistogramFamily = 4;

struct MetricSnapshot {
  std::vector<std::pair<std::string, std::string>> labels;  // by name
  double value = 0;                                         // counters and gauges
  uint64_t count = 0;                                       // summaries and histograms
  double sum = 0;
  std::vector<std::pair<double, double>> quantiles;  // quantile, value
  std::vector<std::pair<uint64_t, double>> buckets;  // cumulative count, upper bound
};

struct FamilySnapshot {
  std::string name;
  std::string help;
  int type = kCounterFamily;
  std::vector<MetricSnapshot> metrics;
};

// Appends the family in the exposition model. Defined beside Gather in
// gather.cc and declared weak: a program that never gathers leaves that file
// out, and its vectors then collect nothing.
[[gnu::weak]] void AppendFamily(FamilySnapshot&& family, std::vector<MetricFamily>* out);

}  // namespace qv::metrics
