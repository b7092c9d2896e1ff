/*
 * Turns a batch of points into groups keyed by a header string of comma-joined key=value pairs.
 * Group asks SinkHeaderValue for the string of each point, which offers the point's string fields,
 * then its category and name, to GetGroupValue, and that keeps just the keys asked for. The pair
 * lists are members reused from point to point, so one grouper must not serve two threads at once.
 */
#include "gateway/wal/grouper.h"

#include <algorithm>

#include "absl/strings/str_join.h"
#include "base/go_quote.h"
#include "gateway/io_metrics.h"
#include "gateway/wal/wal_log.h"
#include "web/url.h"
#include "point/point.h"

namespace qv::gateway {
namespace {

// The key under which a category's point name joins the group value.
std::string_view NameKey(point::Category cat) {
  using point::Category;
  switch (cat) {
    case Category::kMetric:
    case Category::kMetricDeprecated:
      return "measurement";
    case Category::kNetwork:
    case Category::kKeyEvent:
    case Category::kObjectChange:
    case Category::kLogging:
    case Category::kRUM:
    case Category::kDialTesting:
      return "source";
    case Category::kObject:
    case Category::kCustomObject:
      return "class";
    default:
      return "";
  }
}

}  // namespace

// An empty result means the key is not wanted; a wanted one holds at least the "=", even for an
// empty value, so callers can test for empty.
std::string PtGrouper::GetGroupValue(const std::string& key, const std::string& value,
                                     const Tags& global,
                                     const std::vector<std::string>& customer_keys) const {
  // Only the keys of the global tags count here: the value in the pair is the point's own, not the
  // global tag's.
  const bool wanted = global.count(key) > 0 ||
                      std::find(customer_keys.begin(), customer_keys.end(), key) !=
                          customer_keys.end();
  if (!wanted) return "";
  if (safe_) return web::QueryEscape(key) + "=" + web::QueryEscape(value);
  return key + "=" + value;
}

std::string PtGrouper::SinkHeaderValue(const point::Point& pt, point::Category cat,
                                       const Tags& global,
                                       const std::vector<std::string>& customer_keys) {
  kvarr_.clear();
  ext_kvs_.clear();
  // Without keys every point gets the same empty string, so the whole batch lands in one group.
  if (global.empty() && customer_keys.empty()) return "";
  ext_kvs_.emplace_back("category", std::string(point::String(cat)));
  if (std::string_view k = NameKey(cat); !k.empty()) ext_kvs_.emplace_back(std::string(k), pt.Name());
  for (const point::FieldRef& f : pt.KVs()) {
    // Fields of other kinds are skipped even under a wanted key; the check also keeps std::get
    // from throwing.
    if (!f || f->Kind() != point::kValS) continue;
    std::string v = GetGroupValue(f->key, std::get<std::string>(f->val), global, customer_keys);
    if (!v.empty()) kvarr_.push_back(std::move(v));
  }
  // These follow the fields: with keys host and source, a logging point named nginx with host h1
  // gives "host=h1,source=nginx".
  for (const auto& [k, val] : ext_kvs_) {
    std::string v = GetGroupValue(k, val, global, customer_keys);
    if (!v.empty()) kvarr_.push_back(std::move(v));
  }
  return absl::StrJoin(kvarr_, ",");
}

GroupedPoints PtGrouper::Group(point::Category cat, std::span<const point::PointRef> pts,
                               const Tags& global, const std::vector<std::string>& customer_keys) {
  GroupedPoints groups;
  for (const point::PointRef& pt : pts) {
    std::string value = SinkHeaderValue(*pt, cat, global, customer_keys);
    WALLog()->Debugf("add point to group %s", base::Quote(value));
    groups[value].push_back(pt);
  }
  IOMetrics()
      .grouped_request->WithLabelValues({std::string(point::String(cat))})
      ->Observe(static_cast<double>(groups.size()));
  return groups;
}

}  // namespace qv::gateway
