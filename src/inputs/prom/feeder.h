#pragma once
// What the prom inputs (scrape and remote write) hand their points to. The agent's feed implements
// it; tests use a recording fake. One Feed call per batch of points of one category; FeedLastError
// reports a failed Feed under the input and source names given, and under the data categories when
// there are any.

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "point/category.h"
#include "point/point.h"

namespace qv::inputs::prom {

struct FeedOptions {
  std::string source;           // the input name the feed counts under ("prom.<source>")
  absl::Duration collect_cost;  // zero: not reported
  bool election = false;        // election tags instead of host tags
  bool disable_global_tags = false;  // neither host nor election tags are added
};

class Feeder {
 public:
  virtual ~Feeder() = default;
  virtual absl::Status Feed(point::Category category, std::vector<point::PointRef> points,
                            const FeedOptions& options) = 0;
  virtual void FeedLastError(const std::string& err, const std::string& input,
                             const std::string& source,
                             const std::vector<point::Category>& categories) = 0;
};

}  // namespace qv::inputs::prom
