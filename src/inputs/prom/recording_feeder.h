#pragma once
// For tests: a Feeder that records every Feed call (and the last errors
// reported) and succeeds, or fails with `fail` when it is set.

#include <mutex>
#include <string>
#include <vector>

#include "inputs/prom/feeder.h"

namespace qv::inputs::prom {

struct Fed {
  point::Category category;
  std::vector<point::PointRef> points;
  FeedOptions options;
};

class RecordingFeeder : public Feeder {
 public:
  absl::Status Feed(point::Category category, std::vector<point::PointRef> points,
                    const FeedOptions& options) override {
    std::lock_guard lock(mu);
    calls.push_back({category, std::move(points), options});
    return fail;
  }
  void FeedLastError(const std::string& err, const std::string& input, const std::string& source,
                     const std::vector<point::Category>& categories) override {
    std::lock_guard lock(mu);
    last_errors.push_back(input + "|" + source + "|" + err);
    last_error_categories.push_back(categories);
  }
  std::vector<Fed> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::vector<std::string> LastErrors() {
    std::lock_guard lock(mu);
    return last_errors;
  }
  std::mutex mu;
  std::vector<Fed> calls;
  std::vector<std::string> last_errors;
  std::vector<std::vector<point::Category>> last_error_categories;
  absl::Status fail;
};

}  // namespace qv::inputs::prom
