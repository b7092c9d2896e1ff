#pragma once
// Bounded fan-out: runs fn(lane, i) for every i in [0, n), at most `lanes`
// at once: lane 0 on the calling thread, the others on a process-wide pool
// of helper threads shared by every caller, started as lanes wait for one
// (at most kFanOutThreads; they stay). Items of one lane run one after another, so a lane may own state.
// Returns when every item has run; the first exception an item threw is
// thrown again then. With one lane or one item nothing leaves the caller.

#include <cstddef>
#include <functional>

namespace qv::taskgroup {

inline constexpr int kFanOutThreads = 32;

void FanOut(size_t n, int lanes, const std::function<void(int lane, size_t i)>& fn);

}  // namespace qv::taskgroup
