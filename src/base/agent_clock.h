#pragma once
// The agent's clock: the system clock corrected by a whole-second offset that
// time synchronisation with the gateway sets. Any thread may read it; only the
// synchronisation task stores a new offset. The offset is one atomic word, so
// a reader sees the old or the new correction, never a mix.

#include <atomic>
#include <cstdint>

#include "absl/time/time.h"

namespace qv::base {

// Seconds added to the system time; 0 (no correction) at start.
std::atomic<int64_t>& ClockOffset();

// The system time plus the offset.
absl::Time Now();
// `t` plus the offset (sub-second part kept).
absl::Time CalibrateTime(absl::Time t);

}  // namespace qv::base
