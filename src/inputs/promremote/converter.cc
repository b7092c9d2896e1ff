/*
 * Turns a decoded remote-write request into points. Parse builds the tags common to the request
 * once, then for each series copies them, lays the labels over the copy, settles the names,
 * applies the name filters and makes the points through SeriesPoints. Names and tags travel as
 * views into the request, the configuration and the tag maps, so none of these may change while a
 * request is converted.
 */
#include "inputs/promremote/converter.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "web/body_budget.h"
#include "base/strview.h"
#include "inputs/promremote/self_metrics.h"
#include "inputs/promremote/series_points.h"
#include "point/options.h"

namespace qv::inputs::promremote {
namespace {

// Patterns are not anchored: a match anywhere in the text counts. An empty list matches nothing,
// so Keep tests for emptiness first.
bool AnyMatch(const ::qv::prom::Regexps& res, std::string_view s) {
  for (const auto& re : res) {
    if (RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), *re)) return true;
  }
  return false;
}

bool Listed(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Replaces the value of the entry of `key`, else appends one; *keys is the
// mask of the list's keys.
inline void SetByKey(TagList& tags, uint64_t* keys, std::string_view key, std::string_view value) {
  // A clear bit proves the key is absent and saves the scan. A set bit may belong to another key,
  // so the texts still decide.
  const uint64_t bit = KeyBit(key);
  if ((*keys & bit) != 0) {
    for (auto& [k, v] : tags) {
      if (SameText(k, key)) {
        v = value;
        return;
      }
    }
  }
  *keys |= bit;
  tags.emplace_back(key, value);
}

}  // namespace

Converter::Converter(const RemoteWriteConfig& cfg, TagMap merged_tags,
                     std::vector<std::pair<std::string, std::string>>* bad)
    : cfg_(cfg),
      merged_tags_(std::move(merged_tags)),
      metric_filter_(::qv::prom::CompileAll(cfg.metric_name_filter, bad)),
      measurement_filter_(::qv::prom::CompileAll(cfg.measurement_name_filter, bad)),
      ignore_regex_(::qv::prom::CompileAll(cfg.tags_ignore_regex, bad)),
      only_regex_(::qv::prom::CompileAll(cfg.tags_only_regex, bad)),
      has_ignore_(!cfg.tags_ignore.empty() || !cfg.tags_ignore_regex.empty()),
      has_only_(!cfg.tags_only.empty() || !cfg.tags_only_regex.empty()) {}

// The views may point into the local buffer, hence the copies on return.
std::pair<std::string, std::string> Converter::GetNames(std::string_view metric,
                                                        std::string_view job) const {
  std::string prefixed;
  const auto [measurement, field] = NamesOf(metric, job, &prefixed);
  return {std::string(measurement), std::string(field)};
}

// The first naming rule that applies wins. With no naming options "node_cpu_total" gives ("node",
// "cpu_total") and "up" gives ("up", "up").
std::pair<std::string_view, std::string_view> Converter::NamesOf(std::string_view metric,
                                                                 std::string_view job,
                                                                 std::string* prefixed) const {
  std::string_view name, field = metric;
  if (!cfg_.measurement_name.empty()) {
    name = cfg_.measurement_name;
  } else if (cfg_.job_as_measurement && !job.empty()) {
    // Returns before the prefix step, so a job name never gets measurement_prefix.
    return {job, metric};
  } else if (auto r = std::find_if(
                 cfg_.measurements.begin(), cfg_.measurements.end(),
                 [&](const ::qv::prom::Rule& rule) { return metric.starts_with(rule.Prefix); });
             r != cfg_.measurements.end()) {
    // The first matching rule in configured order is taken, not the longest: with prefixes "a_"
    // then "a_b_", "a_b_c" yields the field "b_c".
    name = r->Name;
    field = metric.substr(r->Prefix.size());
  } else if (const size_t cut = metric.find('_'); cut == std::string_view::npos) {
    name = metric;
  } else {
    // The parts on either side of the cut, without substr's checks (calls).
    name = std::string_view(metric.data(), cut);
    field = std::string_view(metric.data() + cut + 1, metric.size() - cut - 1);
  }
  if (cfg_.measurement_prefix.empty()) return {name, field};
  // The returned measurement views this buffer, so it holds only until the buffer's next use.
  prefixed->assign(cfg_.measurement_prefix);
  prefixed->append(name);
  return {*prefixed, field};
}

bool Converter::TagFilter(std::string_view label) const {
  // Ignore and only lists configured together cancel each other.
  if (has_ignore_ && has_only_) return true;
  if (has_ignore_) return !Listed(cfg_.tags_ignore, label) && !AnyMatch(ignore_regex_, label);
  if (has_only_) return Listed(cfg_.tags_only, label) || AnyMatch(only_regex_, label);
  return true;
}

bool Converter::Keep(std::string_view measurement, std::string_view metric) const {
  // The measurement is matched with its prefix applied, the metric by its full name.
  return (measurement_filter_.empty() || AnyMatch(measurement_filter_, measurement)) &&
         (metric_filter_.empty() || AnyMatch(metric_filter_, metric));
}

absl::StatusOr<std::vector<point::PointRef>> Converter::Parse(const ::qv::prom::WriteRequest& wr,
                                                              TagMap& request_tags, absl::Time now,
                                                              PointsCharge* charge) const {
  std::string source = "default";
  if (auto it = request_tags.find("__source"); it != request_tags.end()) {
    source = it->second;
    // Erased before the base tags are built, so it never becomes a tag.
    request_tags.erase(it);
  }
  std::vector<point::Option> opts = point::DefaultMetricOptions();
  opts.push_back(point::WithTime(now));
  // The deleter hands the options back through PutCfg on every return path, errors included.
  const std::unique_ptr<point::Cfg, void (*)(point::Cfg*)> cfg(
      point::GetCfg(opts).release(),
      [](point::Cfg* c) { point::PutCfg(std::unique_ptr<point::Cfg>(c)); });
  const int64_t now_ns = absl::ToUnixNanos(now);

  // Configured tags under the request's: the same for every series.
  TagList base;
  base.reserve(merged_tags_.size() + request_tags.size());
  uint64_t base_keys = 0;
  for (const auto& [k, v] : merged_tags_) {
    base.emplace_back(k, v);
    base_keys |= KeyBit(k);
  }
  for (const auto& [k, v] : request_tags) SetByKey(base, &base_keys, k, v);

  size_t samples = 0;
  // An upper bound: NaN samples and those of filtered series count too, so the reserved vector
  // never regrows.
  for (const ::qv::prom::TimeSeries& ts : wr.Timeseries()) samples += wr.Samples(ts).size();
  if (!Charge(charge, samples * sizeof(point::PointRef))) return web::BudgetExhaustedError();
  std::vector<point::PointRef> pts;
  pts.reserve(samples);
  SeriesPoints series_points(*cfg, samples, charge);
  // With both lists or neither, every label passes.
  const bool filters_tags = has_ignore_ != has_only_;
  TagList tags;
  std::string prefixed;
  int64_t no_time = 0, timed = 0;
  double lag_sum = 0;
  for (const ::qv::prom::TimeSeries& ts : wr.Timeseries()) {
    // The series' labels go straight onto the request's tags: a label
    // replaces a tag of its key in place, as a later label of a key replaces
    // an earlier one.
    std::string_view metric, job;
    tags.assign(base.begin(), base.end());
    // The mask must start as the base's, since the tag list starts as its copy.
    uint64_t keys = base_keys;
    for (const ::qv::prom::Label& l : wr.Labels(ts)) {
      if (l.Name == "__name__") {
        metric = l.Value;
        continue;
      }
      // The filter sees the sender's label name, before any rename.
      if (filters_tags && !TagFilter(l.Name)) continue;
      std::string_view key = l.Name;
      // Renames chain in key order: with a->b and b->c, "a" ends as "c"; with a->c and b->a, "b"
      // stops at "a".
      for (const auto& [from, to] : cfg_.tags_rename) {
        if (key == from) key = to;
      }
      // Tested after filter and rename: a label renamed to "job" counts, a filtered one does not.
      if (key == "job") job = l.Value;
      SetByKey(tags, &keys, key, l.Value);
    }
    if (metric.empty()) {
      return absl::InvalidArgumentError("metric name \"__name__\" not found in tag-set or empty");
    }
    const auto [measurement, field] = NamesOf(metric, job, &prefixed);
    if (!Keep(measurement, metric)) continue;

    const std::span<const ::qv::prom::Sample> series_samples = wr.Samples(ts);
    // Must skip the same samples as the loop below, so that the count given to StartSeries equals
    // the number of Make calls.
    const size_t points = static_cast<size_t>(std::count_if(
        series_samples.begin(), series_samples.end(),
        [](const ::qv::prom::Sample& s) { return !std::isnan(s.Value); }));
    if (points == 0) continue;
    if (!series_points.StartSeries(measurement, tags, keys, field, points)) {
      return web::BudgetExhaustedError();
    }
    for (const ::qv::prom::Sample& s : series_samples) {
      if (std::isnan(s.Value)) continue;
      int64_t t = now_ns;
      if (s.Timestamp <= 0) {
        ++no_time;
      } else {
        // Checked before multiplying, as signed overflow is undefined: 9223372036854 ms passes,
        // 9223372036855 is refused.
        if (s.Timestamp > std::numeric_limits<int64_t>::max() / 1000000) {
          return absl::InvalidArgumentError(
              absl::StrFormat("timestamp %d ms out of range", s.Timestamp));
        }
        t = s.Timestamp * 1000000;
        // Seconds from sample to receipt: 60 for one stamped a minute earlier, negative for one
        // stamped ahead.
        lag_sum += static_cast<double>(now_ns - t) / 1e9;
        ++timed;
      }
      point::PointRef pt = series_points.Make(s.Value);
      if (pt == nullptr) return web::BudgetExhaustedError();
      pt->SetUnixNano(t);
      pts.push_back(std::move(pt));
    }
  }
  // The mean lag covers only samples with their own timestamp; without one it is 0, avoiding a
  // division by zero.
  ObserveRequest(source, pts.size(), no_time, timed > 0 ? lag_sum / static_cast<double>(timed) : 0);
  return pts;
}

}  // namespace qv::inputs::promremote
