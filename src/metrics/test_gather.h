#pragma once
// For tests: reads one metric of the process registry back by family name and
// label values (in label-name order).

#include <optional>
#include <string>
#include <vector>

#include "metrics.pb.h"
#include "metrics/registry.h"

namespace qv::metrics {

inline std::optional<io::prometheus::client::Metric> FindMetric(
    const std::string& family, const std::vector<std::string>& label_values) {
  std::vector<MetricFamily> fams;
  if (!Gather(&fams).ok()) return std::nullopt;
  for (const MetricFamily& f : fams) {
    if (f.name() != family) continue;
    for (const auto& m : f.metric()) {
      if (m.label_size() != static_cast<int>(label_values.size())) continue;
      bool same = true;
      for (int i = 0; i < m.label_size(); ++i) same = same && m.label(i).value() == label_values[i];
      if (same) return m;
    }
  }
  return std::nullopt;
}

// Counter or gauge value; 0 when the metric does not exist yet.
inline double MetricValue(const std::string& family, const std::vector<std::string>& labels) {
  auto m = FindMetric(family, labels);
  if (!m) return 0;
  return m->has_counter() ? m->counter().value() : m->gauge().value();
}

}  // namespace qv::metrics
