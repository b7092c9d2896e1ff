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
#include <vector>

#include "absl/status/statusor.h"
#include "base/json_writer.h"
#include "dialtest/task.h"

namespace qv::dialtest {

class JsonObject;

struct TracerouteOption {
  int Hops = 0;
  int Retry = 0;
  std::string Timeout;
};

// The "traceroute_config" member of a task: absent leaves `v`, null resets it.
absl::Status DecodeTraceConfig(const JsonObject& o, std::optional<TracerouteOption>* v);
// Writes the "traceroute_config" member (null when unset).
void EncodeTraceConfig(base::JsonWriter& w, const std::optional<TracerouteOption>& v);

struct TraceResult {
  int hops = 0;
  std::string routes_json;  // "[]" when the trace has no route
};

using TraceFunc = std::function<absl::StatusOr<TraceResult>(
    std::string_view ip, const std::optional<TracerouteOption>& config)>;

absl::StatusOr<TraceResult> NoTracer(std::string_view ip,
                                     const std::optional<TracerouteOption>& config);

// The hop rules of a task with its trace on: "traceroute failed with no
// hops" without a route, else each rule on the hop count ("traceroute hops
// check failed: ..."). Sets `passed` when a rule passes.
void CheckTraceHops(const std::optional<TraceResult>& trace,
                    const std::optional<std::vector<ValueSuccess>>& rules,
                    std::vector<std::string>& reasons, bool& passed);
// The "hops" and "traceroute" fields of a task with its trace on.
void AddTraceFields(const std::optional<TraceResult>& trace, Fields& fields);

}  // namespace qv::dialtest
