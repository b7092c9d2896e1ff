/*
 * Adds one process-wide atomic offset to a time; relaxed loads suffice because the offset guards
 * no other data.
 */
#include "base/agent_clock.h"

#include "absl/time/clock.h"

namespace qv::base {

std::atomic<int64_t>& ClockOffset() {
  static std::atomic<int64_t> offset{0};
  return offset;
}

absl::Time CalibrateTime(absl::Time t) {
  return t + absl::Seconds(ClockOffset().load(std::memory_order_relaxed));
}

absl::Time Now() { return CalibrateTime(absl::Now()); }

}  // namespace qv::base
