/*
 * One lock spans the lookup, the bound check and the insert, so racing callers cannot overfill the
 * set.
 */
#include "metrics/bounded_label.h"

namespace qv::metrics {

std::string BoundedLabel::Of(std::string_view value) {
  std::lock_guard<std::mutex> lock(mu_);
  if (seen_.find(value) != seen_.end()) return std::string(value);
  if (seen_.size() >= max_) return fold_;
  seen_.emplace(value);
  return std::string(value);
}

}  // namespace qv::metrics
