// Decoding of rule sets: the gateway's JSON form, and the TOML rule file by
// way of its JSON form.

#include <cmath>
#include <limits>

#include "absl/strings/str_cat.h"
#include "gotext/go_duration.h"
#include "feed/aggregate/json_decode.h"
#include "feed/aggregate/rules.h"
#include "point/wire.h"

namespace qv::feed::aggregate {

namespace {

using internal::Binder;
using internal::Json;
using internal::ParseJson;
using internal::TomlTextToJson;

// The Fill functions share one shape: Members is given the accepted keys and calls back with the
// key in its listed spelling, so the exact comparisons still work when the input says "Action" for
// action.
void FillHistogram(Binder& b, const Json& v, HistogramOptions& h) {
  b.Members(v, {"buckets"},
            [&](std::string_view f, const Json& x) { b.Doubles(f, x, &h.buckets); });
}
// The name list and the tests in the callback must agree: a listed name without a test is silently
// dropped, and a test for an unlisted name is never reached.
void FillExpo(Binder& b, const Json& v, ExpoHistogramOptions& e) {
  b.Members(v, {"max_scale", "max_buckets", "record_min_max"},
            [&](std::string_view f, const Json& x) {
              if (f == "max_scale") b.Int(f, x, &e.max_scale, "int32");
              if (f == "max_buckets") b.Int(f, x, &e.max_buckets, "int32");
              if (f == "record_min_max") b.Bool(f, x, &e.record_min_max);
            });
}
void FillQuantile(Binder& b, const Json& v, QuantileOptions& q) {
  b.Members(v, {"percentiles"},
            [&](std::string_view f, const Json& x) { b.Doubles(f, x, &q.percentiles); });
}

// Stores values as given; methods, percentiles and small windows are left to Setup. The window is
// an integer count of nanoseconds in the rule file too, since the duration text is accepted for
// default_window alone.
void FillAlgo(Binder& b, const Json& v, AggregationAlgoConfig& a) {
  b.Members(v,
            {"method", "source_field", "window", "add_tags", "histogram_opts", "expo_opts",
             "quantile_opts"},
            [&](std::string_view f, const Json& x) {
              if (f == "method") b.Str(f, x, &a.method, "aggregate.AlgoMethod");
              if (f == "source_field") b.Str(f, x, &a.source_field);
              if (f == "window") b.Int(f, x, &a.window, "time.Duration");
              if (f == "add_tags") b.StrMap(f, x, &a.add_tags);
              if (f == "histogram_opts")
                b.Record(f, x, &a.histogram_opts, "HistogramOptions", FillHistogram);
              if (f == "expo_opts") b.Record(f, x, &a.expo_opts, "ExpoHistogramOptions", FillExpo);
              if (f == "quantile_opts")
                b.Record(f, x, &a.quantile_opts, "QuantileOptions", FillQuantile);
            });
}

// The condition and the white-list entries stay plain text here. Their syntax is first checked by
// RuleSelector::Setup, so a bad pattern decodes without error.
void FillSelector(Binder& b, const Json& v, RuleSelector& s) {
  b.Members(v, {"category", "measurements", "metric_name", "condition"},
            [&](std::string_view f, const Json& x) {
              if (f == "category") b.Str(f, x, &s.category);
              if (f == "measurements") b.Strings(f, x, &s.measurements);
              if (f == "metric_name") b.Strings(f, x, &s.metric_name);
              if (f == "condition") b.Str(f, x, &s.condition);
            });
}

void FillRule(Binder& b, const Json& v, AggregateRule& r) {
  b.Members(v, {"name", "select", "group_by", "algorithms"},
            [&](std::string_view f, const Json& x) {
              if (f == "name") b.Str(f, x, &r.name);
              if (f == "select") b.Record(f, x, &r.selector, "RuleSelector", FillSelector);
              if (f == "group_by") b.Strings(f, x, &r.group_by);
              // The remaining code binds the algorithms map by hand, one record per name; the
              // other keys are done and leave here.
              if (f != "algorithms") return;
              // Null removes the map while {} gives an empty one, a difference the hash text
              // keeps.
              if (x.is_null()) {
                r.algorithms.reset();
                return;
              }
              if (!x.is_object())
                return b.TypeError(f, x, "map[string]*aggregate.AggregationAlgoConfig");
              // A map that already exists is added to, not replaced. Resetting the slot below
              // makes a name seen again start afresh, without fields of its earlier record.
              if (!r.algorithms) r.algorithms.emplace();
              for (auto it = x.begin(); it != x.end(); ++it) {
                auto& slot = (*r.algorithms)[it.key()];
                slot.reset();
                b.Record(f, it.value(), &slot, "AggregationAlgoConfig", FillAlgo);
              }
            });
}

// default_window as the rule file gives it: a duration text or a number of
// nanoseconds.
absl::Status RawDefaultWindow(const Json& v, int64_t* out) {
  // Null, like the empty text below, succeeds without touching *out, so the window keeps the value
  // it had.
  if (v.is_null()) return absl::OkStatus();
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    if (text.empty()) return absl::OkStatus();
    absl::StatusOr<absl::Duration> d = gotext::ParseDuration(text);
    // The parser's error is passed on unchanged: "5x" gives an unknown unit, "1" a missing one.
    if (!d.ok()) return d.status();
    *out = absl::ToInt64Nanoseconds(*d);
    return absl::OkStatus();
  }
  if (v.is_number()) {
    // Read as a float, as a generic decoder reads every number; out-of-range
    // values saturate.
    double d = std::trunc(v.get<double>());
    // As a double this literal is 2^63, one more than int64_t can hold, so the comparison must
    // include equality. Casting a value outside the range would be undefined. Truncation above
    // goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (d >= 9223372036854775807.0) {
      *out = std::numeric_limits<int64_t>::max();
    } else if (d <= -9223372036854775808.0) {
      *out = std::numeric_limits<int64_t>::min();
    } else {
      *out = static_cast<int64_t>(d);
    }
    return absl::OkStatus();
  }
  const char* kind = v.is_boolean() ? "bool"
                     : v.is_array() ? "[]interface {}"
                                    : "map[string]interface {}";
  return absl::InvalidArgumentError(absl::StrCat("unsupported default_window type ", kind));
}

// raw_window: true for the rule file's form of default_window.
absl::Status Decode(const Json& doc, bool raw_window, AggregatorConfigure* c) {
  absl::Status status;
  // A null document is accepted and changes nothing.
  if (doc.is_null()) return status;
  if (!doc.is_object()) {
    return absl::InvalidArgumentError(
        absl::StrCat("json: cannot unmarshal ", doc.is_array() ? "array" : doc.type_name(),
                     " into Go value of type aggregate.AggregatorConfigure"));
  }
  Binder b("AggregatorConfigure", "", &status);
  // Kept apart from the status the Binder writes to, because a binding error takes precedence at
  // the end: with both a boolean default_window and a numeric category, the category is reported.
  absl::Status window_status;
  b.Members(doc, {"default_window", "aggregate_rules", "action", "delete_rules_point"},
            [&](std::string_view f, const Json& x) {
              if (f == "default_window") {
                if (raw_window) {
                  absl::Status s = RawDefaultWindow(x, &c->default_window);
                  if (window_status.ok()) window_status = s;
                } else {
                  b.Int(f, x, &c->default_window, "time.Duration");
                }
              }
              if (f == "action") b.Str(f, x, &c->action, "aggregate.Action");
              if (f == "delete_rules_point") b.Bool(f, x, &c->delete_rules_point);
              if (f != "aggregate_rules") return;
              if (x.is_null()) {
                c->aggregate_rules.reset();
                return;
              }
              if (!x.is_array()) return b.TypeError(f, x, "[]*aggregate.AggregateRule");
              // Starts an empty list, so rules from an earlier decode are replaced and not merged.
              c->aggregate_rules.emplace();
              for (const Json& e : x) {
                // A null element stays in the list as a null rule, which Setup then refuses with
                // "aggregate rule is nil".
                std::shared_ptr<AggregateRule> rule;
                b.Record(f, e, &rule, "AggregateRule", FillRule);
                c->aggregate_rules->push_back(std::move(rule));
              }
            });
  return status.ok() ? window_status : status;
}

}  // namespace

// Does not run Setup. Text that fails to parse leaves the set as it was, but after a type error
// the fields bound before it keep their new values.
absl::Status AggregatorConfigure::UnmarshalJSON(std::string_view json) {
  Json doc;
  QV_RETURN_IF_ERROR(ParseJson(json, &doc));
  return Decode(doc, /*raw_window=*/false, this);
}

// Once the text is converted, the one difference from the JSON road is how default_window is read.
absl::Status AggregatorConfigure::UnmarshalTOML(std::string_view toml_text) {
  Json doc;
  QV_RETURN_IF_ERROR(TomlTextToJson(toml_text, &doc));
  return Decode(doc, /*raw_window=*/true, this);
}

}  // namespace qv::feed::aggregate
