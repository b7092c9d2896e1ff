/*
 * Carries the trace settings between task JSON and TracerouteOption, and turns a finished trace
 * into verdict reasons and result fields. An unset option and JSON null stand for each other, so
 * the unset state survives encoding and decoding. The verdict and field helpers both accept a
 * trace that never produced a result.
 */
#include "dialtest/traceroute_option.h"

#include "absl/strings/str_cat.h"
#include "dialtest/json_decode.h"

namespace qv::dialtest {

namespace trace_option_detail {

absl::Status DecodeTracerouteOption(const JsonObject& o, TracerouteOption* v) {
  return FirstError(
      {o.Get("Hops", &v->Hops), o.Get("Retry", &v->Retry), o.Get("Timeout", &v->Timeout)});
}

}  // namespace trace_option_detail

absl::Status DecodeTraceConfig(const JsonObject& o, std::optional<TracerouteOption>* v) {
  const Json* tc = o.Find("traceroute_config");
  if (tc == nullptr) return absl::OkStatus();
  if (tc->is_null()) {
    v->reset();
    return absl::OkStatus();
  }
  if (!tc->is_object()) return JsonObject::TypeError(*tc, "traceroute_config", "TracerouteOption");
  // Decoded into a fresh option, so a bad member leaves `v` untouched even if other members were
  // already filled.
  TracerouteOption opt;
  if (absl::Status s = trace_option_detail::DecodeTracerouteOption(JsonObject(*tc), &opt); !s.ok())
    return s;
  *v = std::move(opt);
  return absl::OkStatus();
}

void EncodeTraceConfig(base::JsonWriter& w, const std::optional<TracerouteOption>& opt) {
  w.Key("traceroute_config");
  if (!opt.has_value()) {
    w.Null();
    return;
  }
  const TracerouteOption& v = *opt;
  w.BeginObject();
  w.Key("Hops").Int(v.Hops);
  w.Key("Retry").Int(v.Retry);
  w.Key("Timeout").String(v.Timeout);
  w.EndObject();
}

absl::StatusOr<TraceResult> NoTracer(std::string_view, const std::optional<TracerouteOption>&) {
  return absl::UnavailableError("traceroute is not available");
}

// A failing rule adds a reason and a passing one sets `passed`, so one call can do both. `passed`
// is never cleared here, and keeps its value when there are no rules.
void CheckTraceHops(const std::optional<TraceResult>& trace,
                    const std::optional<std::vector<ValueSuccess>>& rules,
                    std::vector<std::string>& reasons, bool& passed) {
  if (!trace.has_value() || trace->hops == 0) {
    reasons.emplace_back("traceroute failed with no hops");
    return;
  }
  if (!rules.has_value()) return;
  for (const ValueSuccess& h : *rules) {
    if (absl::Status s = h.check(trace->hops); !s.ok()) {
      reasons.push_back(absl::StrCat("traceroute hops check failed: ", s.message()));
    } else {
      passed = true;
    }
  }
}

void AddTraceFields(const std::optional<TraceResult>& trace, Fields& fields) {
  const bool has_routes = trace.has_value() && !trace->routes_json.empty();
  // An empty route text forces 0 hops and "[]", whatever trace->hops holds, so the two fields
  // agree.
  fields["hops"] = int64_t{has_routes ? trace->hops : 0};
  fields["traceroute"] = has_routes ? trace->routes_json : std::string("[]");
}

}  // namespace qv::dialtest
