/*
 * Prepares a decoded rule set for point selection and fingerprints it. AggregatorConfigure::Setup
 * checks the action, then takes the rules in order: the selector parses its condition and
 * white-lists, each configured algorithm becomes a wire algorithm that is validated and given its
 * window, and the group-by keys are sorted. After that the set is written as JSON text, and the
 * XXH64 of this text becomes the configuration hash. The first validation error ends the run, with
 * the rules before it already prepared.
 */
#include "feed/aggregate/rules.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "base/json_writer.h"
#include "base/strview.h"
#include "filter/parser.h"
#include "point/category.h"
#include "xxhash.h"

namespace qv::feed::aggregate {

uint64_t XXH(std::string_view text) { return XXH64(text.data(), text.size(), 0); }

AggregationAlgoRef ToAggregationAlgo(const AggregationAlgoConfig* config) {
  if (config == nullptr) return nullptr;
  auto algo = std::make_shared<AggregationAlgo>();
  algo->method = config->method;
  algo->source_field = config->source_field;
  algo->window = config->window;
  // An empty map counts as absent here, though the hash text still tells the two apart.
  if (config->add_tags && !config->add_tags->empty()) algo->add_tags = *config->add_tags;
  // The options member holds one alternative, so the order of these tests decides: with both
  // histogram_opts and quantile_opts set, the histogram is kept.
  if (config->histogram_opts) {
    algo->options = AggregationAlgo_HistogramOpts{config->histogram_opts};
  } else if (config->expo_opts) {
    algo->options = AggregationAlgo_ExpoOpts{config->expo_opts};
  } else if (config->quantile_opts) {
    algo->options = AggregationAlgo_QuantileOpts{config->quantile_opts};
  }
  return algo;
}

namespace {

absl::Status Invalid(std::string msg) { return absl::InvalidArgumentError(std::move(msg)); }

// The categories a rule may select: "metric" to "dialtesting".
bool RuleCategory(std::string_view name) {
  // Relies on the category values from kMetric to kDialTesting being consecutive. A name outside
  // that range, such as "llm", is refused.
  for (int c = static_cast<int>(point::Category::kMetric);
       c <= static_cast<int>(point::Category::kDialTesting); c++) {
    if (name == point::String(static_cast<point::Category>(c))) return true;
  }
  return false;
}

absl::Status WhiteList(const std::optional<std::vector<std::string>>& texts,
                       std::vector<base::WhiteListItem>* out) {
  // Cleared first, so that running Setup again rebuilds the list instead of appending to it. A
  // missing or empty input leaves it empty.
  out->clear();
  if (!texts) return absl::OkStatus();
  for (const std::string& t : *texts) {
    absl::StatusOr<base::WhiteListItem> item = base::NewWhiteListItem(t);
    if (!item.ok()) return item.status();
    out->push_back(*std::move(item));
  }
  return absl::OkStatus();
}

absl::Status ValidateAggregationAlgo(const std::string& name, const AggregationAlgo* algo) {
  if (absl::StripAsciiWhitespace(base::ToAbsl(name)).empty()) {
    return Invalid("algorithm name is empty");
  }
  const std::string q = base::Quote(name);
  if (algo == nullptr) return Invalid(absl::StrFormat("algorithm %s is nil", q));
  // The normalized method stays in this local; algo->method keeps its spelling, so " MAX " passes
  // and is still sent as written.
  AlgoMethod m = NormalizeAlgoMethod(algo->method);
  if (m.empty()) return Invalid(absl::StrFormat("algorithm %s missing method", q));
  static constexpr std::string_view kAccepted[] = {
      kMethodAvg,       kMethodMax,       kMethodMin,          kMethodSum,
      kMethodLast,      kMethodCount,     kMethodFirst,        kMethodStdev,
      kMethodHistogram, kMethodQuantiles, kMethodCountDistinct};
  // Tested ahead of the accepted list to get a message of its own; otherwise it would be reported
  // as unknown.
  if (m == kMethodExpoHistogram) {
    return Invalid(
        absl::StrFormat("algorithm %s: method %s is not supported", q, base::Quote(algo->method)));
  }
  if (std::find(std::begin(kAccepted), std::end(kAccepted), m) == std::end(kAccepted)) {
    return Invalid(
        absl::StrFormat("algorithm %s has unknown method %s", q, base::Quote(algo->method)));
  }
  if (m == kMethodQuantiles) {
    // This follows the choice made in ToAggregationAlgo: an entry that also has histogram_opts
    // fails here even when percentiles are given.
    const QuantileOptions* opts = algo->GetQuantileOpts();
    if (opts == nullptr || opts->percentiles.empty()) {
      return Invalid(
          absl::StrFormat("algorithm %s: quantiles requires quantile_opts.percentiles", q));
    }
    for (double p : opts->percentiles) {
      // The negated form also refuses NaN, for which both comparisons are false. 0 and 1 pass; of
      // 0.5, 1.5 and 2 the error names 1.5.
      if (!(p >= 0 && p <= 1)) {
        return Invalid(absl::StrFormat("algorithm %s: percentile %s out of range [0,1]", q,
                                       base::FormatFloatV(p)));
      }
    }
  }
  return absl::OkStatus();
}

// ---- the configuration hash's JSON text ----

void Strings(base::JsonWriter& w, const std::optional<std::vector<std::string>>& v) {
  // A missing list is written as null and an empty one as [], so the two hash differently although
  // WhiteList treats them alike.
  if (!v) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& s : *v) w.String(s);
  w.EndArray();
}

void Doubles(base::JsonWriter& w, const std::vector<double>& v) {
  w.BeginArray();
  for (double d : v) w.Double(d);
  w.EndArray();
}

// Writes the configured algorithm, not the wire one, so the window appears as given, before
// default_window replaces it. Key names and their order are part of the hash: changing either
// gives the same rules another hash.
void Algo(base::JsonWriter& w, const AggregationAlgoConfig* a) {
  if (a == nullptr) {
    w.Null();
    return;
  }
  w.BeginObject();
  w.Key("method").String(a->method);
  w.Key("source_field").String(a->source_field);
  w.Key("window").Int(a->window);
  w.Key("add_tags");
  if (a->add_tags) {
    w.SortedObject(*a->add_tags, [](base::JsonWriter& w, const std::string& v) { w.String(v); });
  } else {
    w.Null();
  }
  w.Key("histogram_opts");
  if (a->histogram_opts) {
    w.BeginObject();
    // Options that are present but have no buckets become {}, distinct from the null of missing
    // options.
    if (!a->histogram_opts->buckets.empty()) Doubles(w.Key("buckets"), a->histogram_opts->buckets);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("expo_opts");
  if (const ExpoHistogramOptions* e = a->expo_opts.get()) {
    w.BeginObject();
    // Zero and false members are left out: max_scale 0 with record_min_max true gives
    // {"record_min_max":true}.
    if (e->max_scale != 0) w.Key("max_scale").Int(e->max_scale);
    if (e->max_buckets != 0) w.Key("max_buckets").Int(e->max_buckets);
    if (e->record_min_max) w.Key("record_min_max").Bool(true);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("quantile_opts");
  if (a->quantile_opts) {
    w.BeginObject();
    if (!a->quantile_opts->percentiles.empty()) {
      Doubles(w.Key("percentiles"), a->quantile_opts->percentiles);
    }
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

void Rule(base::JsonWriter& w, const AggregateRule* r) {
  if (r == nullptr) {
    w.Null();
    return;
  }
  w.BeginObject();
  w.Key("name").String(r->name);
  w.Key("select");
  if (const RuleSelector* s = r->selector.get()) {
    w.BeginObject();
    w.Key("category").String(s->category);
    Strings(w.Key("measurements"), s->measurements);
    Strings(w.Key("metric_name"), s->metric_name);
    w.Key("condition").String(s->condition);
    w.EndObject();
  } else {
    w.Null();
  }
  Strings(w.Key("group_by"), r->group_by);
  w.Key("algorithms");
  if (r->algorithms) {
    w.SortedObject(*r->algorithms,
                   [](base::JsonWriter& w, const std::shared_ptr<AggregationAlgoConfig>& a) {
                     Algo(w, a.get());
                   });
  } else {
    w.Null();
  }
  w.EndObject();
}

// Covers the configured fields and leaves out what Setup builds, hash and raw included, so a
// second Setup yields the same text.
absl::StatusOr<std::string> HashText(const AggregatorConfigure& c) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("default_window").Int(c.default_window);
  w.Key("aggregate_rules");
  if (c.aggregate_rules) {
    w.BeginArray();
    for (const auto& r : *c.aggregate_rules) Rule(w, r.get());
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("action").String(c.action);
  w.Key("delete_rules_point").Bool(c.delete_rules_point);
  w.EndObject();
  return w.Finish();
}

}  // namespace

absl::Status RuleSelector::Setup() {
  if (!RuleCategory(category)) return Invalid(absl::StrCat("invalid category: ", category));
  // Dropped first, so that a condition since emptied does not leave its earlier parse behind. Null
  // conds stands for an empty condition.
  conds.reset();
  if (!condition.empty()) {
    auto parsed = filter::GetConds(condition);
    if (!parsed.ok()) return parsed.status();
    conds = std::shared_ptr<const filter::WhereConditions>(std::move(*parsed));
  }
  QV_RETURN_IF_ERROR(WhiteList(measurements, &measurements_whitelist));
  return WhiteList(metric_name, &fields_whitelist);
}

absl::Status AggregatorConfigure::Setup() {
  if (!action.empty() && action != kActionDrop && action != kActionPassthrough) {
    return Invalid(absl::StrCat("invalid action: ", action));
  }
  if (aggregate_rules) {
    for (const auto& rule : *aggregate_rules) {
      if (rule == nullptr) return Invalid("aggregate rule is nil");
      if (rule->selector == nullptr) {
        return Invalid(
            absl::StrFormat("aggregate rule %s missing selector", base::Quote(rule->name)));
      }
      QV_RETURN_IF_ERROR(rule->selector->Setup());
      // Filled aside and moved into the rule after validation, so a bad algorithm leaves the
      // rule's earlier aggregation_opts in place.
      AggregationOpts opts;
      if (rule->algorithms) {
        for (const auto& [name, config] : *rule->algorithms) {
          opts[name] = ToAggregationAlgo(config.get());
        }
      }
      // Visited in name order, so that of several bad entries the first by
      // name is the one reported.
      for (auto& [name, algo] : opts) {
        absl::Status s = ValidateAggregationAlgo(name, algo.get());
        if (!s.ok()) {
          return absl::Status(s.code(), absl::StrFormat("aggregate rule %s: %s",
                                                        base::Quote(rule->name), s.message()));
        }
        // With a default of 60000000000, windows of 0 and 10 become 60000000000 and 11 stays. Only
        // the wire algorithm changes; the configured window is kept for the hash text.
        if (algo->window <= 10) algo->window = default_window;
      }
      rule->aggregation_opts = std::move(opts);
      // Makes the written order irrelevant: ["b", "a"] hashes like ["a", "b"].
      if (rule->group_by) std::sort(rule->group_by->begin(), rule->group_by->end());
    }
  }
  // Taken after the loop because sorting group_by changes the text.
  absl::StatusOr<std::string> text = HashText(*this);
  if (text.ok()) {
    raw = *std::move(text);
    hash = XXH(raw);
  }
  return absl::OkStatus();
}

}  // namespace qv::feed::aggregate
