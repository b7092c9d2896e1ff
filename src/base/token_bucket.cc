/*
 * Refills lazily from the time passed between calls, so no timer is needed, with one mutex
 * guarding the balance.
 */
#include "base/token_bucket.h"

#include <algorithm>

namespace qv::base {

TokenBucket::TokenBucket(double rate, double burst)
    : rate_(rate), burst_(std::max(burst, 1.0)), tokens_(burst_), last_(Clock::now()) {}

bool TokenBucket::AllowAt(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Moving last_ back for an earlier time would credit the same interval twice.
  if (now > last_) {
    double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * std::max(rate_, 0.0));
    last_ = now;
  }
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

}  // namespace qv::base
