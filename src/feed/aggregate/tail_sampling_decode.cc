// Decoding and encoding of tail-sampling configurations: the rule file's TOML
// form (by way of its JSON form) and the gateway's JSON form.

#include <cmath>
#include <limits>

#include "gotext/go_duration.h"
#include "base/json_writer.h"
#include "feed/aggregate/json_decode.h"
#include "feed/aggregate/tail_sampling.h"
#include "point/wire.h"

namespace qv::feed::aggregate {

namespace {

using internal::Binder;
using internal::Json;

// The two forms differ in data_ttl (a duration text is allowed in the rule
// file) and in the name of the trace section's pipeline list.
struct Form {
  // True for the rule file's form, false for the gateway's.
  bool toml;
  std::string_view trace_pipelines() const { return toml ? "sampling_pipeline" : "pipelines"; }
};

// Reads a time to live in nanoseconds. In the rule file "1m30s" gives 90000000000. An empty text
// leaves *out alone, so an earlier value or the zero that Init replaces by a default survives.
void TTL(Binder& b, const Form& form, std::string_view f, const Json& x, int64_t* out) {
  if (form.toml && x.is_string()) {
    std::string text = x.get<std::string>();
    if (text.empty()) return;
    absl::StatusOr<absl::Duration> d = gotext::ParseDuration(text);
    if (!d.ok()) {
      // Keeps the first error: a later bad duration does not overwrite one already reported. *out
      // stays unchanged on this path.
      if (b.status()->ok()) *b.status() = d.status();
      return;
    }
    *out = absl::ToInt64Nanoseconds(*d);
    return;
  }
  // Numbers in both forms come here, and so does a text in the gateway's form, where duration
  // texts are not parsed.
  b.Int(f, x, out, "time.Duration");
}

// Decodes an array of records, with fill handling the members of one element. Unlike the
// surrounding records, a list is replaced rather than merged.
template <typename T, typename Fill>
void List(Binder& b, std::string_view f, const Json& x, std::vector<std::shared_ptr<T>>* out,
          const char* type, Fill&& fill) {
  // Cleared before the checks, so a null or a value of the wrong type leaves the list empty
  // instead of keeping older entries.
  out->clear();
  if (x.is_null()) return;
  if (!x.is_array()) return b.TypeError(f, x, absl::StrCat("[]*aggregate.", type));
  // An entry is pushed for each element, even if item is still null after Record. Positions thus
  // match the input, which the indexes in Init's messages rely on.
  for (const Json& e : x) {
    std::shared_ptr<T> item;
    b.Record(f, e, &item, type, fill);
    out->push_back(std::move(item));
  }
}

// The list is overwritten in any case; when the binder leaves v without a value, *out becomes
// empty.
void Strings(Binder& b, std::string_view f, const Json& x, std::vector<std::string>* out) {
  std::optional<std::vector<std::string>> v;
  b.Strings(f, x, &v);
  *out = v.value_or(std::vector<std::string>{});
}

// The name list and the tests in the callback belong together: a new member needs an entry in
// both. conds is not filled here; it is set when Apply runs, which Init does for pipelines with a
// condition.
void FillPipeline(Binder& b, const Json& v, SamplingPipeline& p) {
  b.Members(v, {"name", "type", "condition", "action", "rate", "hash_keys"},
            [&](std::string_view f, const Json& x) {
              if (f == "name") b.Str(f, x, &p.Name);
              if (f == "type") b.Str(f, x, &p.Type, "aggregate.PipelineType");
              if (f == "condition") b.Str(f, x, &p.Condition);
              if (f == "action") b.Str(f, x, &p.Action, "aggregate.PipelineAction");
              if (f == "rate") b.Float(f, x, &p.Rate);
              if (f == "hash_keys") Strings(b, f, x, &p.HashKeys);
            });
}

// The key is "group_by" although the member is Groupby. Type is taken as any text, without a check
// against known methods.
void FillDerived(Binder& b, const Json& v, DerivedMetric& d) {
  b.Members(v, {"name", "type", "condition", "group_by"}, [&](std::string_view f, const Json& x) {
    if (f == "name") b.Str(f, x, &d.Name);
    if (f == "type") b.Str(f, x, &d.Type, "aggregate.AlgoMethod");
    if (f == "condition") b.Str(f, x, &d.Condition);
    if (f == "group_by") Strings(b, f, x, &d.Groupby);
  });
}

// An entry that only gives a name keeps Enabled at its default of false. Init then finds the name
// present and does not switch it on, whereas a metric left out entirely is added as enabled.
void FillBuiltin(Binder& b, const Json& v, BuiltinMetricCfg& m) {
  b.Members(v, {"name", "enabled"}, [&](std::string_view f, const Json& x) {
    if (f == "name") b.Str(f, x, &m.Name);
    if (f == "enabled") b.Bool(f, x, &m.Enabled);
  });
}

// The pipeline list is called "pipelines" in both forms here; only the trace section has a
// different name in the rule file.
void FillDimension(Binder& b, const Json& v, GroupDimension& d) {
  b.Members(v, {"group_key", "pipelines", "derived_metrics"},
            [&](std::string_view f, const Json& x) {
              if (f == "group_key") b.Str(f, x, &d.GroupKey);
              if (f == "pipelines") List(b, f, x, &d.Pipelines, "SamplingPipeline", FillPipeline);
              if (f == "derived_metrics")
                List(b, f, x, &d.DerivedMetrics, "DerivedMetric", FillDerived);
            });
}

// Fills *c from a parsed document of either form. Errors go to *status, and members decoded before
// or after an error may already have been written to *c.
void Decode(const Json& doc, const Form& form, TailSamplingConfigs* c, absl::Status* status) {
  // A null document is no error and changes nothing.
  if (doc.is_null()) return;
  // Other kinds are refused as a whole: an array gives "json: cannot unmarshal array into Go value
  // of type aggregate.TailSamplingConfigs".
  if (!doc.is_object()) {
    *status = absl::InvalidArgumentError(
        absl::StrCat("json: cannot unmarshal ", doc.is_array() ? "array" : doc.type_name(),
                     " into Go value of type aggregate.TailSamplingConfigs"));
    return;
  }
  Binder b("TailSamplingConfigs", "", status);
  // The callback works on tb, the binder it is handed for the nested record, not on the outer b.
  // form is captured by reference, which holds because the callback is used only within this call.
  auto fill_trace = [&form](Binder& tb, const Json& v, TraceTailSampling& t) {
    tb.Members(v,
               {"data_ttl", "derived_metrics", "builtin_metrics", form.trace_pipelines(), "version",
                "group_key"},
               [&](std::string_view f, const Json& x) {
                 if (f == "data_ttl") TTL(tb, form, f, x, &t.DataTTL);
                 if (f == "derived_metrics")
                   List(tb, f, x, &t.DerivedMetrics, "DerivedMetric", FillDerived);
                 if (f == "builtin_metrics")
                   List(tb, f, x, &t.BuiltinMetrics, "BuiltinMetricCfg", FillBuiltin);
                 // The expected key depends on the form, so "pipelines" in a rule file's trace
                 // section is an unknown key and is ignored, as is "sampling_pipeline" in the
                 // gateway's form.
                 if (f == form.trace_pipelines())
                   List(tb, f, x, &t.Pipelines, "SamplingPipeline", FillPipeline);
                 if (f == "version") tb.Int(f, x, &t.Version, "int64");
                 if (f == "group_key") tb.Str(f, x, &t.GroupKey);
               });
  };
  // One filler serves both logging and RUM, since the two section types are aliases of
  // GroupTailSampling.
  auto fill_group = [&form](Binder& gb, const Json& v, GroupTailSampling& g) {
    gb.Members(v, {"data_ttl", "version", "builtin_metrics", "group_dimensions"},
               [&](std::string_view f, const Json& x) {
                 if (f == "data_ttl") TTL(gb, form, f, x, &g.DataTTL);
                 if (f == "version") gb.Int(f, x, &g.Version, "int64");
                 if (f == "builtin_metrics")
                   List(gb, f, x, &g.BuiltinMetrics, "BuiltinMetricCfg", FillBuiltin);
                 if (f == "group_dimensions")
                   List(gb, f, x, &g.GroupDimensions, "GroupDimension", FillDimension);
               });
  };
  // The section under "trace" is stored in the member Tracing.
  b.Members(doc, {"trace", "logging", "rum", "version"}, [&](std::string_view f, const Json& x) {
    if (f == "trace") b.Record(f, x, &c->Tracing, "TraceTailSampling", fill_trace);
    if (f == "logging") b.Record(f, x, &c->Logging, "LoggingTailSampling", fill_group);
    if (f == "rum") b.Record(f, x, &c->RUM, "RUMTailSampling", fill_group);
    if (f == "version") b.Int(f, x, &c->Version, "int64");
  });
}

// ---- encoding ----

void WriteStrings(base::JsonWriter& w, const std::vector<std::string>& v) {
  // An empty list is written as null, not as []. Reading null gives an empty list again, so
  // nothing is lost.
  if (v.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& s : v) w.String(s);
  w.EndArray();
}

// Writes a list of shared records, with item writing one non-null element. An empty list becomes
// null, as in WriteStrings.
template <typename T, typename WriteItem>
void WriteList(base::JsonWriter& w, const std::vector<std::shared_ptr<T>>& v, WriteItem&& item) {
  if (v.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& e : v) {
    if (e) {
      item(*e);
    } else {
      // A null entry is written as null, so the entries after it keep their positions.
      w.Null();
    }
  }
  w.EndArray();
}

// Condition, action and rate are left out when empty or zero, and decoding a fresh record without
// them gives the same defaults. hash_keys is always written, as null when there are none. The
// parsed conds is not written, so a reader has to call Apply or Init again.
void WritePipelines(base::JsonWriter& w, const std::vector<SamplingPipelineRef>& v) {
  WriteList(w, v, [&](const SamplingPipeline& p) {
    w.BeginObject().Key("name").String(p.Name).Key("type").String(p.Type);
    if (!p.Condition.empty()) w.Key("condition").String(p.Condition);
    if (!p.Action.empty()) w.Key("action").String(p.Action);
    if (p.Rate != 0) w.Key("rate").Double(p.Rate);
    w.Key("hash_keys");
    WriteStrings(w, p.HashKeys);
    w.EndObject();
  });
}

// Unlike in a pipeline, an empty condition is still written, as an empty text.
void WriteDerived(base::JsonWriter& w, const std::vector<std::shared_ptr<DerivedMetric>>& v) {
  WriteList(w, v, [&](const DerivedMetric& d) {
    w.BeginObject().Key("name").String(d.Name).Key("type").String(d.Type);
    w.Key("condition").String(d.Condition).Key("group_by");
    WriteStrings(w, d.Groupby);
    w.EndObject();
  });
}

void WriteBuiltins(base::JsonWriter& w, const std::vector<std::shared_ptr<BuiltinMetricCfg>>& v) {
  WriteList(w, v, [&](const BuiltinMetricCfg& m) {
    w.BeginObject().Key("name").String(m.Name).Key("enabled").Bool(m.Enabled).EndObject();
  });
}

// The caller has already written the section's key, so a value must follow in any case: null for
// an absent section.
void WriteGroup(base::JsonWriter& w, const GroupTailSampling* g) {
  if (g == nullptr) {
    w.Null();
    return;
  }
  // The time to live goes out as a plain integer of nanoseconds, so one minute is 60000000000.
  w.BeginObject().Key("data_ttl").Int(g->DataTTL).Key("version").Int(g->Version);
  w.Key("builtin_metrics");
  WriteBuiltins(w, g->BuiltinMetrics);
  w.Key("group_dimensions");
  WriteList(w, g->GroupDimensions, [&](const GroupDimension& d) {
    w.BeginObject().Key("group_key").String(d.GroupKey).Key("pipelines");
    WritePipelines(w, d.Pipelines);
    w.Key("derived_metrics");
    WriteDerived(w, d.DerivedMetrics);
    w.EndObject();
  });
  w.EndObject();
}

}  // namespace

// Converts the text to the JSON form first, so both decoders share Decode. If that conversion
// fails, this record is untouched; if Decode fails, it may be partly changed.
absl::Status TailSamplingConfigs::UnmarshalTOML(std::string_view toml_text) {
  Json doc;
  QV_RETURN_IF_ERROR(internal::TomlTextToJson(toml_text, &doc));
  absl::Status status;
  Decode(doc, Form{true}, this, &status);
  return status;
}

// Same course as UnmarshalTOML, with the gateway's key names and a purely numeric data_ttl.
absl::Status TailSamplingConfigs::UnmarshalJSON(std::string_view json) {
  Json doc;
  QV_RETURN_IF_ERROR(internal::ParseJson(json, &doc));
  absl::Status status;
  Decode(doc, Form{false}, this, &status);
  return status;
}

// Writes all four top-level keys: for a default-constructed configuration the three sections are
// null and version is 0.
absl::StatusOr<std::string> TailSamplingConfigs::MarshalJSON() const {
  base::JsonWriter w;
  w.BeginObject().Key("trace");
  if (Tracing) {
    const TraceTailSampling& t = *Tracing;
    w.BeginObject().Key("data_ttl").Int(t.DataTTL).Key("derived_metrics");
    WriteDerived(w, t.DerivedMetrics);
    w.Key("builtin_metrics");
    WriteBuiltins(w, t.BuiltinMetrics);
    // Always the gateway's name, even if the configuration was read from a rule file. The output
    // is therefore meant for UnmarshalJSON; UnmarshalTOML expects another key.
    w.Key("pipelines");
    WritePipelines(w, t.Pipelines);
    w.Key("version").Int(t.Version).Key("group_key").String(t.GroupKey).EndObject();
  } else {
    w.Null();
  }
  w.Key("logging");
  WriteGroup(w, Logging.get());
  w.Key("rum");
  WriteGroup(w, RUM.get());
  w.Key("version").Int(Version).EndObject();
  return w.Finish();
}

}  // namespace qv::feed::aggregate
