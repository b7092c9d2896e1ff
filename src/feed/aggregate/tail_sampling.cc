// Normalising and validating a tail-sampling configuration.

#include "feed/aggregate/tail_sampling.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "feed/aggregate/logger.h"
#include "filter/parser.h"

namespace qv::feed::aggregate {

namespace {

// The metrics each section must list after Init. Missing ones are appended in the order given
// here.
constexpr std::string_view kTraceBuiltins[] = {"trace_total_count",   "trace_kept_count",
                                               "trace_dropped_count", "trace_error_count",
                                               "span_total_count",    "trace_duration"};
constexpr std::string_view kLoggingBuiltins[] = {"logging_total_count", "logging_error_count",
                                                 "logging_kept_count", "logging_dropped_count"};
constexpr std::string_view kRUMBuiltins[] = {"rum_total_count", "rum_kept_count",
                                             "rum_dropped_count"};

// Probabilistic pipelines that can never keep anything leave the list.
std::vector<SamplingPipelineRef> NormalizeSamplingPipelines(
    const std::vector<SamplingPipelineRef>& list) {
  if (list.empty()) return list;
  std::vector<SamplingPipelineRef> out;
  out.reserve(list.size());
  for (const auto& p : list) {
    // A null entry is kept, so that validation can report it. NaN is kept too, as NaN <= 0 is
    // false, and then fails the range check. A rate of 0 or -1 therefore costs a warning, while
    // 1.5 or NaN makes Init fail.
    if (p && p->Type == kPipelineProbabilistic && p->Rate <= 0) {
      Log()->Warnf("drop probabilistic pipeline %s: rate must be greater than zero",
                   base::Quote(p->Name));
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// Checks one pipeline and, as a side effect, parses its condition into conds, which is why the
// pointer is not const. Only the members that matter for the type are checked: the action for a
// condition pipeline, the rate for a probabilistic one.
absl::Status ValidateSamplingPipeline(SamplingPipeline* p) {
  if (p == nullptr) return absl::InvalidArgumentError("pipeline is nil");
  if (p->Type == kPipelineCondition) {
    if (p->Action != kActionKeep && p->Action != "drop") {
      return absl::InvalidArgumentError(absl::StrFormat(
          "pipeline %s has invalid action %s", base::Quote(p->Name), base::Quote(p->Action)));
    }
  } else if (p->Type == kPipelineProbabilistic) {
    // NaN fails too: it is no rate between 0 and 1.
    if (!(p->Rate >= 0 && p->Rate <= 1)) {
      return absl::InvalidArgumentError(absl::StrFormat("pipeline %s has invalid sampling rate %s",
                                                        base::Quote(p->Name),
                                                        base::FormatFloatV(p->Rate)));
    }
  } else {
    return absl::InvalidArgumentError(absl::StrFormat("pipeline %s has invalid type %s",
                                                      base::Quote(p->Name), base::Quote(p->Type)));
  }
  if (p->Condition.empty()) return absl::OkStatus();
  // Parsing is the check itself; on success the parsed form stays in the pipeline.
  absl::Status s = p->Apply();
  if (!s.ok()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("pipeline %s invalid condition: %s", base::Quote(p->Name), s.message()));
  }
  return absl::OkStatus();
}

// Adds the names the list lacks, switched on. Entries already there are left as they are, so a
// metric listed with Enabled false stays off, and a second run adds nothing. N is deduced from the
// array, which lets the three name tables differ in length.
template <size_t N>
void InitBuiltinMetricCfgs(std::vector<std::shared_ptr<BuiltinMetricCfg>>* list,
                           const std::string_view (&names)[N]) {
  std::vector<std::string_view> missing;
  for (std::string_view name : names) {
    bool present = false;
    // Null entries and entries without a name match nothing, but they stay in the list.
    for (const auto& m : *list) present = present || (m && !m->Name.empty() && m->Name == name);
    if (!present) missing.push_back(name);
  }
  for (std::string_view name : missing) {
    list->push_back(std::make_shared<BuiltinMetricCfg>(BuiltinMetricCfg{std::string(name), true}));
  }
}

// Shared by the logging and RUM sections; section only labels the messages. s must not be null,
// which Init checks before the call.
void InitGroupSection(std::string_view section, GroupTailSampling* s,
                      std::vector<std::string>* msgs) {
  // Zero means not set. Any other value, a negative one included, is kept.
  if (s->DataTTL == 0) s->DataTTL = kGroupDefaultTTL;
  for (size_t i = 0; i < s->GroupDimensions.size(); i++) {
    GroupDimension* dim = s->GroupDimensions[i].get();
    if (dim == nullptr) {
      msgs->push_back(absl::StrFormat("%s group_dimensions[%d] is nil", section, i));
      continue;
    }
    // There is no continue here: the pipelines of a dimension without a key are still checked, so
    // one run reports all its problems.
    if (dim->GroupKey.empty()) {
      msgs->push_back(absl::StrFormat("%s group_dimensions[%d] missing group_key", section, i));
    }
    // Has to come before the validation loop, which would accept a probabilistic rate of 0 and
    // leave that pipeline in the list.
    dim->Pipelines = NormalizeSamplingPipelines(dim->Pipelines);
    for (const auto& p : dim->Pipelines) {
      absl::Status st = ValidateSamplingPipeline(p.get());
      if (!st.ok()) {
        msgs->push_back(absl::StrFormat("%s group %s pipeline: %s", section,
                                        base::Quote(dim->GroupKey), st.message()));
      }
    }
    if (!dim->DerivedMetrics.empty()) {
      msgs->push_back(absl::StrFormat("%s group %s derived_metrics is not supported yet", section,
                                      base::Quote(dim->GroupKey)));
    }
  }
}

}  // namespace

// On a parse error the function returns before the assignment, so conds keeps what it held before.
absl::Status SamplingPipeline::Apply() {
  if (Condition.empty()) {
    conds.reset();
    return absl::OkStatus();
  }
  absl::StatusOr<std::unique_ptr<filter::WhereConditions>> parsed = filter::GetConds(Condition);
  if (!parsed.ok()) return parsed.status();
  // The unique pointer turns into a shared one to const, so copies of the pipeline share one
  // parsed condition.
  conds = std::move(*parsed);
  return absl::OkStatus();
}

// Works through the sections that are present; absent ones stay null. Problems are collected in
// msgs without returning early, so defaults and built-in metrics are filled in even when the
// result is an error. It writes to the shared section and pipeline objects, so it must finish
// before other threads read them.
absl::Status TailSamplingConfigs::Init() {
  std::vector<std::string> msgs;
  if (Tracing) {
    TraceTailSampling& t = *Tracing;
    if (t.DataTTL == 0) t.DataTTL = kTraceDefaultTTL;
    t.Pipelines = NormalizeSamplingPipelines(t.Pipelines);
    // The default is set before the comparison below, so an omitted key passes.
    if (t.GroupKey.empty()) t.GroupKey = "trace_id";
    if (t.GroupKey != "trace_id") {
      msgs.push_back(absl::StrFormat(
          "invalid trace group key %s: trace tail sampling only supports \"trace_id\"",
          base::Quote(t.GroupKey)));
    }
    for (const auto& p : t.Pipelines) {
      absl::Status st = ValidateSamplingPipeline(p.get());
      if (!st.ok()) msgs.push_back(absl::StrCat("trace pipeline: ", st.message()));
    }
    if (!t.DerivedMetrics.empty()) msgs.push_back("trace derived_metrics is not supported yet");
    InitBuiltinMetricCfgs(&t.BuiltinMetrics, kTraceBuiltins);
  }
  if (Logging) {
    InitGroupSection("logging", Logging.get(), &msgs);
    InitBuiltinMetricCfgs(&Logging->BuiltinMetrics, kLoggingBuiltins);
  }
  if (RUM) {
    InitGroupSection("rum", RUM.get(), &msgs);
    InitBuiltinMetricCfgs(&RUM->BuiltinMetrics, kRUMBuiltins);
  }
  if (msgs.empty()) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrJoin(msgs, "; "));
}

}  // namespace qv::feed::aggregate
