#pragma once
// Metric families to points. A Converter holds the settings of one scraper
// and the per-scrape state: the labels of info families (InfoTags, emptied
// by BeginScrape) and the number of points made (pt_count).
//
// Families are filtered by name (ignore patterns win) and type, info families
// go first so their labels reach every other point of the same batch and of
// later batches; a counter, gauge or untyped sample makes one point (NaN and
// infinities make none), a summary or histogram one _count/_sum point plus one
// per quantile or bucket. Measurement and field names come from the rules,
// measurement_name or the part before the first "_". Conversion never fails.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "point/point.h"
#include "prom/rule.h"
#include "prom/text_parser.h"

namespace re2 {
class RE2;
}

namespace qv::prom {

using Regexps = std::vector<std::shared_ptr<const re2::RE2>>;

struct ConvertOptions {
  std::vector<std::string> metric_types;
  Regexps metric_name_filter;
  Regexps metric_name_filter_ignore;
  std::string measurement_prefix;
  std::string measurement_name;
  std::vector<Rule> measurements;
  bool keep_exist_metric_name = false;
  bool honor_timestamps = false;
  std::vector<std::string> tags_ignore;
  std::optional<RenameTags> tags_rename;
  std::optional<AsLogging> as_logging;
  // Per tag key, patterns matched against its value; a match drops the tag.
  std::optional<std::map<std::string, Regexps>> ignore_tag_kv;
  std::map<std::string, std::string> tags;
  bool disable_info_tag = false;
  int64_t ptts = 0;  // Unix ns; 0: the agent clock at conversion
};

// Compiles RE2 patterns; the ones that do not compile are reported through
// `bad` (pattern, error) and left out.
Regexps CompileAll(const std::vector<std::string>& patterns,
                   std::vector<std::pair<std::string, std::string>>* bad = nullptr);

class Converter {
 public:
  explicit Converter(ConvertOptions opt) : opt_(std::move(opt)) {}

  ConvertOptions& opt() { return opt_; }
  const ConvertOptions& opt() const { return opt_; }

  // Empties InfoTags and pt_count.
  void BeginScrape();
  std::vector<point::PointRef> MetricFamilies2points(const Families& families);

  // (measurement, field) of a metric name.
  std::pair<std::string, std::string> GetNames(std::string_view name) const;

  std::map<std::string, std::string> InfoTags;
  int64_t pt_count = 0;

 private:
  bool ValidMetricName(const std::string& name) const;
  bool ValidMetricType(MetricType type) const;
  point::KVs GetTags(const Metric& m, const std::string& measurement) const;
  point::KVs GetTagsWithLE(const Metric& m, const std::string& measurement, double le) const;
  void Finish(point::KVs& kvs, const std::string& measurement) const;
  void FilterIgnoreTagKV(point::KVs& kvs) const;
  bool Logging() const { return opt_.as_logging && opt_.as_logging->Enable; }

  ConvertOptions opt_;
};

// Go's FormatFloat(v, 'g', -1, 64): the texts of "quantile" and "le" tags.
std::string NumberText(double v);

}  // namespace qv::prom
