/*
 * Turns parsed metric families into points. A batch passes the name and type filters and is put in
 * a fixed order; a family that yields points is then named by GetNames and tagged by GetTags or
 * GetTagsWithLE, which both end in Finish. Tags are settled before the value fields go in, so the
 * tag filters do not meet them. InfoTags and pt_count carry over between batches, so BeginScrape
 * has to run before the first batch of a scrape.
 */
#include "prom/convert.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/agent_clock.h"
#include "base/go_float.h"
#include "base/strview.h"
#include "re2/re2.h"

namespace qv::prom {

namespace pc = io::prometheus::client;

namespace {

// A null name means that metric_types cannot select the type: GAUGE_HISTOGRAM passes
// ValidMetricType only while that list is empty, and the conversion loop then drops it.
const char* TypeName(MetricType t) {
  switch (t) {
    case pc::COUNTER:
      return "counter";
    case pc::GAUGE:
      return "gauge";
    case pc::SUMMARY:
      return "summary";
    case pc::UNTYPED:
      return "untyped";
    case pc::HISTOGRAM:
      return "histogram";
    case pc::INFO:
      return "info";
    default:
      return nullptr;
  }
}

double GetValue(const Metric& m, MetricType t) {
  switch (t) {
    case pc::COUNTER:
      return m.has_counter() ? m.counter().value() : 0;
    case pc::GAUGE:
      return m.has_gauge() ? m.gauge().value() : 0;
    case pc::UNTYPED:
      return m.has_untyped() ? m.untyped().value() : 0;
    default:
      return 0;
  }
}

bool Finite(double v) { return !std::isnan(v) && !std::isinf(v); }

// The match is unanchored, so "_x" hits "a_x". An empty list matches nothing.
bool AnyMatch(const Regexps& res, std::string_view s) {
  for (const auto& re : res) {
    if (RE2::PartialMatch(s, *re)) return true;
  }
  return false;
}

}  // namespace

std::string NumberText(double v) { return base::FormatFloat(v, 'g', -1); }

Regexps CompileAll(const std::vector<std::string>& patterns,
                   std::vector<std::pair<std::string, std::string>>* bad) {
  Regexps out;
  for (const std::string& p : patterns) {
    RE2::Options o;
    o.set_log_errors(false);
    auto re = std::make_shared<const RE2>(p, o);
    if (!re->ok()) {
      if (bad) bad->emplace_back(p, "error parsing regexp: " + re->error());
      continue;
    }
    out.push_back(std::move(re));
  }
  return out;
}

void Converter::BeginScrape() {
  InfoTags.clear();
  pt_count = 0;
}

bool Converter::ValidMetricName(const std::string& name) const {
  if (AnyMatch(opt_.metric_name_filter_ignore, name)) return false;
  if (opt_.metric_name_filter.empty()) return true;
  return AnyMatch(opt_.metric_name_filter, name);
}

bool Converter::ValidMetricType(MetricType type) const {
  if (opt_.metric_types.empty()) return true;
  const char* name = TypeName(type);
  if (name == nullptr) return false;
  for (const std::string& t : opt_.metric_types) {
    if (absl::AsciiStrToLower(t) == name) return true;
  }
  return false;
}

// Tries the rules in their configured order, then measurement_name, then a split at the first
// underscore. The first rule whose prefix fits ends the search, so a longer prefix must stand
// before a shorter one that it begins with.
std::pair<std::string, std::string> Converter::GetNames(std::string_view name) const {
  std::string m, f;
  bool done = false;
  for (const Rule& r : opt_.measurements) {
    // An empty prefix would fit any name and hide the rules after it, so such a rule is passed
    // over.
    if (!r.Prefix.empty() && absl::StartsWith(base::ToAbsl(name), r.Prefix)) {
      if (!r.Name.empty()) {
        m = r.Name;
      } else {
        // Trailing underscores are cut: "etcd_network_" gives "etcd_network", and "_" gives an
        // empty measurement that the return turns into "prom".
        std::string_view p = r.Prefix;
        while (!p.empty() && p.back() == '_') p.remove_suffix(1);
        m = std::string(p);
      }
      f = std::string(name.substr(r.Prefix.size()));
      done = true;
      break;
    }
  }
  if (!done && !opt_.measurement_name.empty()) {
    m = opt_.measurement_name;
    f = std::string(name);
    done = true;
  }
  if (!done) {
    // Leading underscores do not count. A name with fewer than two characters after them, such as
    // "x", "_x" or "__", becomes "unknown" for both parts; an empty name takes the same path.
    size_t start = name.find_first_not_of('_');
    if (start == std::string_view::npos || start == name.size() - 1) {
      m = f = "unknown";
    } else {
      std::string_view n = name.substr(start);
      size_t i = n.find('_');
      if (i == std::string_view::npos) {
        m = f = std::string(n);
      } else if (i == n.size() - 1) {
        m = f = std::string(n.substr(0, i));
      } else {
        m = std::string(n.substr(0, i));
        // "_go_gc" gives the field "gc", or "go_gc" with keep_exist_metric_name: the leading
        // underscore is gone even then.
        f = opt_.keep_exist_metric_name ? std::string(n) : std::string(n.substr(i + 1));
      }
    }
  }
  return {opt_.measurement_prefix + (m.empty() ? "prom" : m), f};
}

// The order matters: a tag dropped by tags_ignore frees its name for a rename, and the service tag
// comes last, out of reach of both.
void Converter::Finish(point::KVs& kvs, const std::string& measurement) const {
  for (const std::string& name : opt_.tags_ignore) {
    point::Field* f = kvs.Get(name);
    if (f != nullptr && f->is_tag) kvs.Del(name);
  }
  if (!kvs.empty() && opt_.tags_rename) {
    for (const auto& [from, to] : opt_.tags_rename->Mapping) {
      point::Field* old = kvs.Get(from);
      if (old == nullptr) continue;
      bool has_new = kvs.Has(to);
      if (has_new && !opt_.tags_rename->OverwriteExistTags) continue;
      // The list's reference is copied before Del removes the entry, and the key changes after it,
      // since Del looks the field up by its old name.
      point::FieldRef moved;
      for (const auto& e : kvs) {
        if (e.get() == old) moved = e;
      }
      kvs.Del(from);
      moved->key = to;
      bool placed = false;
      // A tag that is being overwritten gives up its slot to the moved one, so the key does not
      // appear twice.
      for (auto& e : kvs.vec()) {
        if (e->key == to) {
          e = moved;
          placed = true;
          break;
        }
      }
      if (!placed) kvs.push_back(std::move(moved));
    }
  }
  if (Logging()) {
    kvs.AddTag("service",
               opt_.as_logging->Service.empty() ? measurement : opt_.as_logging->Service);
  }
}

// AddTag keeps a tag that is already there, so the order of the loops sets the priority: info
// labels, then the sample's labels, then the configured tags.
point::KVs Converter::GetTags(const Metric& m, const std::string& measurement) const {
  point::KVs kvs;
  kvs.reserve(m.label_size() + opt_.tags.size() + 4);
  if (!opt_.disable_info_tag) {
    for (const auto& [k, v] : InfoTags) kvs.AddTag(k, v);
  }
  for (const auto& l : m.label()) kvs.AddTag(l.name(), l.value());
  for (const auto& [k, v] : opt_.tags) kvs.AddTag(k, v);
  Finish(kvs, measurement);
  return kvs;
}

// Buckets turn the priority round: configured tags beat the sample's labels, and info labels are
// left out. "le" is added before Finish, so tags_ignore and tags_rename apply to it as well.
point::KVs Converter::GetTagsWithLE(const Metric& m, const std::string& measurement,
                                    double le) const {
  point::KVs kvs;
  kvs.reserve(m.label_size() + opt_.tags.size() + 4);
  for (const auto& [k, v] : opt_.tags) kvs.AddTag(k, v);
  for (const auto& l : m.label()) kvs.AddTag(l.name(), l.value());
  kvs.AddTag("le", NumberText(le));
  Finish(kvs, measurement);
  return kvs;
}

// Runs after Finish, so keys are looked up under their new names: with a renamed to z, the
// patterns must be filed under "z".
void Converter::FilterIgnoreTagKV(point::KVs& kvs) const {
  if (!opt_.ignore_tag_kv) return;
  for (const auto& [key, patterns] : *opt_.ignore_tag_kv) {
    point::Field* f = kvs.Get(key);
    if (f == nullptr) continue;
    std::string_view text;
    if (const auto* s = std::get_if<point::kValS>(&f->val)) text = *s;
    if (AnyMatch(patterns, text)) kvs.Del(key);
  }
}

std::vector<point::PointRef> Converter::MetricFamilies2points(const Families& families) {
  std::vector<std::pair<const std::string*, const MetricFamily*>> chosen;
  chosen.reserve(families.size());
  for (const auto& [name, mf] : families) {
    if (ValidMetricName(name) && ValidMetricType(mf.type())) chosen.emplace_back(&name, &mf);
  }
  // Families come in hash order, which changes from process to process; points
  // go out by family name so every scrape of the same text reads the same.
  // Info families go first, since their labels tag the others.
  std::sort(chosen.begin(), chosen.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  // Stable, so the name order survives in both groups; when info families share a label, the later
  // name wins.
  std::stable_partition(chosen.begin(), chosen.end(),
                        [](const auto& c) { return c.second->type() == pc::INFO; });

  int64_t ptts = opt_.ptts != 0 ? opt_.ptts : absl::ToUnixNanos(base::Now());
  bool logging = Logging();
  std::vector<point::Option> opts =
      logging ? point::DefaultLoggingOptions()
              : std::vector<point::Option>{point::WithStrField(false), point::WithDotInKey(true),
                                           point::WithTimestamp(ptts)};
  // Milliseconds become nanoseconds: 5 turns into 5000000. A time of 0 or below leaves the point's
  // time as it was.
  auto sample_time = [this](point::Point& pt, const Metric& m) {
    if (opt_.honor_timestamps && m.timestamp_ms() > 0) pt.SetUnixNano(m.timestamp_ms() * 1000000);
  };
  // A "status" label already in the list stays, and INFO is then not added.
  auto status = [logging](point::KVs& kvs) {
    if (logging) kvs.Add("status", "INFO");
  };

  std::vector<point::PointRef> pts;
  for (const auto& [name, mf] : chosen) {
    MetricType type = mf->type();
    if (type == pc::GAUGE_HISTOGRAM) continue;
    if (type == pc::INFO) {
      // Info samples count for their labels alone. They are gathered even with disable_info_tag
      // set; GetTags is what leaves them out.
      for (const Metric& m : mf->metric()) {
        for (const auto& l : m.label()) InfoTags[l.name()] = l.value();
      }
      continue;
    }
    auto [measurement, field] = GetNames(*name);
    switch (type) {
      case pc::COUNTER:
      case pc::GAUGE:
      case pc::UNTYPED:
        for (const Metric& m : mf->metric()) {
          double v = GetValue(m, type);
          if (!Finite(v)) continue;
          point::KVs kvs = GetTags(m, measurement);
          FilterIgnoreTagKV(kvs);
          kvs.Add(field, v);
          status(kvs);
          point::PointRef pt = point::NewPoint(measurement, std::move(kvs), opts);
          sample_time(*pt, m);
          pts.push_back(std::move(pt));
        }
        break;
      case pc::SUMMARY:
      case pc::HISTOGRAM: {
        bool summary = type == pc::SUMMARY;
        std::string count_key = field + "_count";
        std::string sum_key = field + "_sum";
        std::string bucket_key = field + "_bucket";
        for (const Metric& m : mf->metric()) {
          point::KVs kvs = GetTags(m, measurement);
          FilterIgnoreTagKV(kvs);
          double count = summary ? static_cast<double>(m.summary().sample_count())
                                 : static_cast<double>(m.histogram().sample_count());
          double sum = summary ? m.summary().sample_sum() : m.histogram().sample_sum();
          kvs.Add(count_key, count);
          kvs.Add(sum_key, sum);
          status(kvs);
          // sample_time is not called here, so the count and sum point keeps the time NewPoint
          // gave it even when the sample has its own.
          pts.push_back(point::NewPoint(measurement, std::move(kvs), opts));
          if (summary) {
            for (const auto& q : m.summary().quantile()) {
              if (std::isnan(q.value())) continue;
              point::KVs qkvs = GetTags(m, measurement);
              FilterIgnoreTagKV(qkvs);
              // Added after the tag filters have run, so tags_ignore, tags_rename and
              // ignore_tag_kv do not touch "quantile".
              qkvs.AddTag("quantile", NumberText(q.quantile()));
              status(qkvs);
              qkvs.Add(field, q.value());
              point::PointRef pt = point::NewPoint(measurement, std::move(qkvs), opts);
              sample_time(*pt, m);
              pts.push_back(std::move(pt));
            }
          } else {
            for (const auto& b : m.histogram().bucket()) {
              // Bucket counts stay cumulative: with 1 at le=0.1 and 2 at le=1, the second includes
              // the first.
              point::KVs bkvs = GetTagsWithLE(m, measurement, b.upper_bound());
              FilterIgnoreTagKV(bkvs);
              bkvs.Add(bucket_key, static_cast<double>(b.cumulative_count()));
              status(bkvs);
              point::PointRef pt = point::NewPoint(measurement, std::move(bkvs), opts);
              sample_time(*pt, m);
              pts.push_back(std::move(pt));
            }
          }
        }
        break;
      }
      default:
        break;
    }
  }
  pt_count += static_cast<int64_t>(pts.size());
  return pts;
}

}  // namespace qv::prom
