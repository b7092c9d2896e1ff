#pragma once
// The Prometheus text exposition format (version 0.0.4) of gathered families,
// as /metrics serves it.

#include <string>
#include <vector>

#include "metrics/registry.h"

namespace qv::metrics {

inline constexpr const char* kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string WriteText(const std::vector<MetricFamily>& families);

}  // namespace qv::metrics
