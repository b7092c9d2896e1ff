#pragma once
// A label whose values come from outside input (a query value, a header):
// the first `max_values` distinct values are kept as they are, every later
// one folds into one fixed value, so the series it adds stay bounded.
// Thread-safe.

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace qv::metrics {

class BoundedLabel {
 public:
  BoundedLabel(size_t max_values, std::string fold) : max_(max_values), fold_(std::move(fold)) {}

  // The value to label with: `value` itself or the fold value.
  std::string Of(std::string_view value);

 private:
  const size_t max_;
  const std::string fold_;
  std::mutex mu_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace qv::metrics
