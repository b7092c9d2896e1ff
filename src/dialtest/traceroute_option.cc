#include "dialtest/traceroute_option.h"

#include "dialtest/json_decode.h"

namespace qv::dialtest {

absl::Status DecodeTracerouteOption(const JsonObject& o, TracerouteOption* v) {
  for (absl::Status s :
       {o.Get("Hops", &v->Hops), o.Get("Retry", &v->Retry), o.Get("Timeout", &v->Timeout)}) {
    if (!s.ok()) return s;
  }
  return absl::OkStatus();
}

void EncodeTracerouteOption(base::JsonWriter& w, const TracerouteOption& v) {
  w.BeginObject();
  w.Key("Hops").Int(v.Hops);
  w.Key("Retry").Int(v.Retry);
  w.Key("Timeout").String(v.Timeout);
  w.EndObject();
}

absl::StatusOr<TraceResult> NoTracer(std::string_view, const std::optional<TracerouteOption>&) {
  return absl::UnavailableError("traceroute is not available");
}

}  // namespace qv::dialtest
