#pragma once
// Remote-write series to metric points. Each sample that is not NaN becomes
// one point with one float field; names come from the naming rules
// (measurement_name, then the job label with job_as_measurement, then the
// measurement rules by prefix, then the part before the first "_"), tags from
// the merged configured tags, the request's tags and the series' labels (in
// that order, a later key replacing an earlier one; the field replaces a tag
// of its name). Label names pass the tag filter and are renamed first.
//
// A series without a "__name__" label (or an empty one) fails the whole
// request, as does a timestamp whose nanoseconds leave the 64-bit range.
// Built once per input start, then only read: safe for concurrent requests.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "inputs/promremote/config.h"
#include "inputs/promremote/series_points.h"
#include "point/point.h"
#include "prom/convert.h"
#include "prom/remote_write.h"

namespace qv::inputs::promremote {

using TagMap = std::map<std::string, std::string>;

class Converter {
 public:
  // Patterns that do not compile are left out and listed in *bad (pattern,
  // error); a list whose patterns all failed still counts as configured.
  Converter(const RemoteWriteConfig& cfg, TagMap merged_tags,
            std::vector<std::pair<std::string, std::string>>* bad);

  // (measurement, field) of a metric, given the series' job value.
  std::pair<std::string, std::string> GetNames(std::string_view metric,
                                               std::string_view job) const;
  // True when a label of this name becomes a tag.
  bool TagFilter(std::string_view label) const;

  // The points of one request. "__source" is taken out of `request_tags`; it
  // labels the self-metrics ("default" without it). `now` is the receive time.
  // With a charge, what the points take is charged to it before they are
  // made, series by series and block by block; a charge the body budget
  // refuses (after its wait) fails the request with the budget's error, the
  // points made so far dropped.
  absl::StatusOr<std::vector<point::PointRef>> Parse(const ::qv::prom::WriteRequest& wr,
                                                     TagMap& request_tags, absl::Time now,
                                                     PointsCharge* charge = nullptr) const;

 private:
  bool Keep(std::string_view measurement, std::string_view metric) const;
  // GetNames as views into the metric, the job, the configuration or
  // *prefixed (which holds a prefixed measurement), so that a series' names
  // are not copied before its points are made.
  std::pair<std::string_view, std::string_view> NamesOf(std::string_view metric,
                                                        std::string_view job,
                                                        std::string* prefixed) const;

  const RemoteWriteConfig cfg_;
  TagMap merged_tags_;
  ::qv::prom::Regexps metric_filter_, measurement_filter_;
  ::qv::prom::Regexps ignore_regex_, only_regex_;
  bool has_ignore_, has_only_;
};

}  // namespace qv::inputs::promremote
