#pragma once
// The settings of a route trace as TCP and ICMP tasks carry them under
// "traceroute_config" (keys "Hops", "Retry", "Timeout", matched ignoring case
// when decoding), and the hook a task traces through. A trace answers with
// the number of hops and the route list as JSON; the default hook has no
// tracer and fails with "traceroute is not available", so tests and the
// agent's start-up install their own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/json_writer.h"

namespace qv::dialtest {

class JsonObject;

struct TracerouteOption {
  int Hops = 0;
  int Retry = 0;
  std::string Timeout;
};

absl::Status DecodeTracerouteOption(const JsonObject& o, TracerouteOption* v);
void EncodeTracerouteOption(base::JsonWriter& w, const TracerouteOption& v);

struct TraceResult {
  int hops = 0;
  std::string routes_json;  // "[]" when the trace has no route
};

using TraceFunc = std::function<absl::StatusOr<TraceResult>(
    std::string_view ip, const std::optional<TracerouteOption>& config)>;

absl::StatusOr<TraceResult> NoTracer(std::string_view ip,
                                     const std::optional<TracerouteOption>& config);

}  // namespace qv::dialtest
