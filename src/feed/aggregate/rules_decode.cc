// Decoding of rule sets: the gateway's JSON form, and the TOML rule file by
// way of its JSON form. Kept apart because of the JSON and TOML headers.

#include <toml++/toml.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_duration.h"
#include "base/go_float.h"
#include "base/strview.h"
#include "feed/aggregate/rules.h"

namespace qv::feed::aggregate {

namespace {

using Json = nlohmann::ordered_json;

// Binds the members of one JSON object to record fields, the way Go's
// decoder does: a member goes to the field of exactly its name, else to one
// whose name matches without regard to case; unknown members are passed
// over; a value of the wrong kind is an error, the first of which is kept
// while decoding goes on.
class Binder {
 public:
  Binder(std::string record, std::string path, absl::Status* status)
      : record_(std::move(record)), path_(std::move(path)), status_(status) {}

  template <typename OnField>
  void Members(const Json& obj, std::initializer_list<std::string_view> fields, OnField&& on) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const std::string& key = it.key();
      int index = -1, i = 0;
      for (std::string_view f : fields) {
        if (f == key) {
          index = i;
          break;
        }
        if (index < 0 && absl::EqualsIgnoreCase(base::ToAbsl(f), key)) index = i;
        i++;
      }
      if (index >= 0) on(*(fields.begin() + index), it.value());
    }
  }

  std::string Path(std::string_view field) const {
    return path_.empty() ? std::string(field) : absl::StrCat(path_, ".", base::ToAbsl(field));
  }

  void TypeError(std::string_view field, const Json& v, std::string_view type) {
    if (!status_->ok()) return;
    std::string what = v.is_number() ? absl::StrCat("number ", v.dump()) : Kind(v);
    *status_ = absl::InvalidArgumentError(
        absl::StrFormat("json: cannot unmarshal %s into Go struct field %s.%s of type %s", what,
                        record_, Path(field), type));
  }

  void Str(std::string_view field, const Json& v, std::string* out,
           std::string_view type = "string") {
    if (v.is_null()) return;
    if (!v.is_string()) return TypeError(field, v, type);
    *out = v.get<std::string>();
  }

  void Bool(std::string_view field, const Json& v, bool* out) {
    if (v.is_null()) return;
    if (!v.is_boolean()) return TypeError(field, v, "bool");
    *out = v.get<bool>();
  }

  template <typename I>
  void Int(std::string_view field, const Json& v, I* out, std::string_view type) {
    if (v.is_null()) return;
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      int64_t x = v.get<int64_t>();
      if (x >= std::numeric_limits<I>::min() && x <= std::numeric_limits<I>::max()) {
        *out = static_cast<I>(x);
        return;
      }
    } else if (v.is_number_unsigned()) {
      uint64_t x = v.get<uint64_t>();
      if (x <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
        *out = static_cast<I>(x);
        return;
      }
    }
    TypeError(field, v, type);
  }

  void Strings(std::string_view field, const Json& v,
               std::optional<std::vector<std::string>>* out) {
    if (v.is_null()) {
      out->reset();
      return;
    }
    if (!v.is_array()) return TypeError(field, v, "[]string");
    out->emplace();
    for (const Json& e : v) {
      if (e.is_null()) {
        (*out)->emplace_back();
      } else if (e.is_string()) {
        (*out)->push_back(e.get<std::string>());
      } else {
        TypeError(field, e, "string");
      }
    }
  }

  void Doubles(std::string_view field, const Json& v, std::vector<double>* out) {
    if (v.is_null()) {
      out->clear();
      return;
    }
    if (!v.is_array()) return TypeError(field, v, "[]float64");
    out->clear();
    for (const Json& e : v) {
      if (e.is_number()) {
        out->push_back(e.get<double>());
      } else if (e.is_null()) {
        out->push_back(0);
      } else {
        TypeError(field, e, "float64");
      }
    }
  }

  void StrMap(std::string_view field, const Json& v,
              std::optional<std::map<std::string, std::string>>* out) {
    if (v.is_null()) {
      out->reset();
      return;
    }
    if (!v.is_object()) return TypeError(field, v, "map[string]string");
    if (!*out) out->emplace();
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string s;
      Str(field, it.value(), &s);
      (**out)[it.key()] = s;
    }
  }

  // A nested record: null gives null, an object a new record filled by fill.
  template <typename T, typename Fill>
  void Record(std::string_view field, const Json& v, std::shared_ptr<T>* out, const char* type,
              Fill&& fill) {
    if (v.is_null()) {
      out->reset();
      return;
    }
    if (!v.is_object()) return TypeError(field, v, absl::StrCat("*aggregate.", type));
    if (!*out) *out = std::make_shared<T>();
    Binder sub(type, Path(field), status_);
    fill(sub, v, **out);
  }

  absl::Status* status() { return status_; }

 private:
  static std::string Kind(const Json& v) {
    switch (v.type()) {
      case Json::value_t::boolean:
        return "bool";
      case Json::value_t::string:
        return "string";
      case Json::value_t::array:
        return "array";
      case Json::value_t::object:
        return "object";
      default:
        return "null";
    }
  }

  std::string record_;
  std::string path_;
  absl::Status* status_;
};

void FillHistogram(Binder& b, const Json& v, HistogramOptions& h) {
  b.Members(v, {"buckets"},
            [&](std::string_view f, const Json& x) { b.Doubles(f, x, &h.buckets); });
}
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
              if (f != "algorithms") return;
              if (x.is_null()) {
                r.algorithms.reset();
                return;
              }
              if (!x.is_object())
                return b.TypeError(f, x, "map[string]*aggregate.AggregationAlgoConfig");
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
  if (v.is_null()) return absl::OkStatus();
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    if (text.empty()) return absl::OkStatus();
    absl::StatusOr<absl::Duration> d = base::ParseDuration(text);
    if (!d.ok()) return d.status();
    *out = absl::ToInt64Nanoseconds(*d);
    return absl::OkStatus();
  }
  if (v.is_number()) {
    // Read as a float, as a generic decoder reads every number; out-of-range
    // values saturate.
    double d = std::trunc(v.get<double>());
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
  if (doc.is_null()) return status;
  if (!doc.is_object()) {
    return absl::InvalidArgumentError(
        absl::StrCat("json: cannot unmarshal ", doc.is_array() ? "array" : doc.type_name(),
                     " into Go value of type aggregate.AggregatorConfigure"));
  }
  Binder b("AggregatorConfigure", "", &status);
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
              c->aggregate_rules.emplace();
              for (const Json& e : x) {
                std::shared_ptr<AggregateRule> rule;
                b.Record(f, e, &rule, "AggregateRule", FillRule);
                c->aggregate_rules->push_back(std::move(rule));
              }
            });
  return status.ok() ? window_status : status;
}

// The JSON form of a TOML value: integers stay integers, floats that have
// no JSON form fail, dates and times become their texts.
absl::Status TomlToJson(const toml::node& n, Json* out) {
  if (const auto* t = n.as_table()) {
    *out = Json::object();
    for (const auto& [k, v] : *t) {
      Json sub;
      QV_RETURN_IF_ERROR(TomlToJson(v, &sub));
      (*out)[std::string(k.str())] = std::move(sub);
    }
    return absl::OkStatus();
  }
  if (const auto* a = n.as_array()) {
    *out = Json::array();
    for (const auto& v : *a) {
      Json sub;
      QV_RETURN_IF_ERROR(TomlToJson(v, &sub));
      out->push_back(std::move(sub));
    }
    return absl::OkStatus();
  }
  if (const auto* s = n.as_string()) {
    *out = s->get();
  } else if (const auto* i = n.as_integer()) {
    *out = i->get();
  } else if (const auto* f = n.as_floating_point()) {
    double d = f->get();
    if (!std::isfinite(d)) {
      return absl::InvalidArgumentError(
          absl::StrCat("json: unsupported value: ", base::FormatFloat(d, 'g', -1)));
    }
    *out = d;
  } else if (const auto* b = n.as_boolean()) {
    *out = b->get();
  } else {
    std::ostringstream text;
    if (const auto* dt = n.as_date_time()) {
      text << dt->get();
    } else if (const auto* d = n.as_date()) {
      text << d->get();
    } else if (const auto* t = n.as_time()) {
      text << t->get();
    }
    *out = text.str();
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status AggregatorConfigure::UnmarshalJSON(std::string_view json) {
  Json doc;
  try {
    doc = Json::parse(json.begin(), json.end());
  } catch (const Json::exception& e) {
    return absl::InvalidArgumentError(absl::StrCat("invalid JSON: ", e.what()));
  }
  return Decode(doc, /*raw_window=*/false, this);
}

absl::Status AggregatorConfigure::UnmarshalTOML(std::string_view toml_text) {
  toml::table root;
  try {
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    return absl::InvalidArgumentError(absl::StrCat("toml: line ", e.source().begin.line, " column ",
                                                   e.source().begin.column, ": ",
                                                   base::ToAbsl(e.description())));
  }
  Json doc;
  QV_RETURN_IF_ERROR(TomlToJson(root, &doc));
  return Decode(doc, /*raw_window=*/true, this);
}

}  // namespace qv::feed::aggregate
