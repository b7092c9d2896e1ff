// The one-line summary of a tail-sampling configuration, as the aggregator
// logs it after a reload.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gotext/go_duration.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "feed/aggregate/tail_sampling.h"

namespace qv::feed::aggregate {

namespace {

// "[]" when empty, else "[a, b]"; a null item is "<nil>".
template <typename T, typename Item>
std::string ListText(const std::vector<std::shared_ptr<T>>& list, Item&& item) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); i++) {
    if (i > 0) out += ", ";
    // A null entry keeps its place between the commas, so positions in the text match positions in
    // the list.
    out += list[i] ? item(*list[i]) : "<nil>";
  }
  return out + "]";
}

// %v of a list of texts: "[a b]".
std::string Words(const std::vector<std::string>& v) {
  // The items are joined as they are, without quotes: {"a", "b"} becomes [a b].
  return absl::StrCat("[", absl::StrJoin(v, " "), "]");
}

std::string PipelinesText(const std::vector<SamplingPipelineRef>& list) {
  return ListText(list, [](const SamplingPipeline& p) {
    return absl::StrCat("{name=", base::Quote(p.Name), ",type=", base::Quote(p.Type),
                        ",condition=", base::Quote(p.Condition), ",action=", base::Quote(p.Action),
                        ",rate=", base::FormatFloatV(p.Rate), ",hash_keys=", Words(p.HashKeys),
                        "}");
  });
}

std::string DerivedText(const std::vector<std::shared_ptr<DerivedMetric>>& list) {
  return ListText(list, [](const DerivedMetric& d) {
    return absl::StrCat("{name=", base::Quote(d.Name), ",type=", base::Quote(d.Type),
                        ",condition=", base::Quote(d.Condition), ",group_by=", Words(d.Groupby),
                        "}");
  });
}

std::string BuiltinsText(const std::vector<std::shared_ptr<BuiltinMetricCfg>>& list) {
  return ListText(list, [](const BuiltinMetricCfg& m) {
    return absl::StrCat("{name=", base::Quote(m.Name), ",enabled=", m.Enabled ? "true" : "false",
                        "}");
  });
}

// The count is in nanoseconds, so 300'000'000'000 prints as "5m0s".
std::string TTLText(int64_t ns) { return gotext::DurationString(absl::Nanoseconds(ns)); }

// Serves both grouped sections. The text starts with its own ", ", so the caller must already have
// written a member before it. The name is used twice: "rum" yields "rum={...}" and then
// "rum_builtin_metrics=[...]", with the metrics placed after the closing brace of the section.
void AppendGroup(std::string* out, const char* name, const GroupTailSampling& g) {
  std::string dims = ListText(g.GroupDimensions, [](const GroupDimension& d) {
    return absl::StrCat("{group_key=", base::Quote(d.GroupKey),
                        ",pipelines=", PipelinesText(d.Pipelines),
                        ",derived_metrics=", DerivedText(d.DerivedMetrics), "}");
  });
  absl::StrAppend(out, ", ", name, "={ttl=", TTLText(g.DataTTL), ", version=", g.Version,
                  ", group_dimensions=", dims, "}, ", name,
                  "_builtin_metrics=", BuiltinsText(g.BuiltinMetrics));
}

}  // namespace

// Builds the line section by section in a fixed order. A section whose pointer is null leaves no
// text at all, whereas a null list entry still shows as "<nil>".
std::string ToString(const TailSamplingConfigs* c) {
  if (c == nullptr) return "<nil>";
  std::string out = absl::StrCat("TailSamplingConfigs{version=", c->Version);
  // Tracing has one group key and keeps its pipelines and derived metrics directly in the section,
  // with no list of group dimensions, so it is written here and not through AppendGroup.
  if (const TraceTailSampling* t = c->Tracing.get()) {
    absl::StrAppend(&out, ", trace={ttl=", TTLText(t->DataTTL), ", version=", t->Version,
                    ", group_key=", base::Quote(t->GroupKey),
                    ", pipelines=", PipelinesText(t->Pipelines),
                    ", derived_metrics=", DerivedText(t->DerivedMetrics),
                    "}, trace_builtin_metrics=", BuiltinsText(t->BuiltinMetrics));
  }
  if (c->Logging) AppendGroup(&out, "logging", *c->Logging);
  if (c->RUM) AppendGroup(&out, "rum", *c->RUM);
  return out + "}";
}

}  // namespace qv::feed::aggregate
