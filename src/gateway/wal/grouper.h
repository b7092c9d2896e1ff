#pragma once
// Sinker grouping: points of one write split by their values of the global
// tag keys and the customer keys (plus the category and the point's name
// under the key its category uses), one group per header value, points in
// arrival order within a group.

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gateway/tag_header.h"
#include "point/category.h"
#include "point/options.h"

namespace qv::gateway {

using GroupedPoints = std::map<std::string, std::vector<point::PointRef>>;

class PtGrouper {
 public:
  // `safe`: key and value query-escaped (the "v2" header form).
  explicit PtGrouper(bool safe) : safe_(safe) {}

  // The header value of one point; "" when there is neither a global tag
  // nor a customer key.
  std::string SinkHeaderValue(const point::Point& pt, point::Category cat, const Tags& global,
                              const std::vector<std::string>& customer_keys);
  GroupedPoints Group(point::Category cat, std::span<const point::PointRef> pts,
                      const Tags& global, const std::vector<std::string>& customer_keys);

 private:
  std::string GetGroupValue(const std::string& key, const std::string& value, const Tags& global,
                            const std::vector<std::string>& customer_keys) const;

  bool safe_;
  std::vector<std::string> kvarr_;
  std::vector<std::pair<std::string, std::string>> ext_kvs_;
};

}  // namespace qv::gateway
