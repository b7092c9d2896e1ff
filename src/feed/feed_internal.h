#pragma once
// Pieces of the feed that tests reach directly: time correction and the clock
// it reads (the agent clock, replaceable so tests can fix "now").

#include <cstdint>
#include <source_location>
#include <vector>

#include "absl/time/time.h"
#include "feed/feed.h"

namespace qv::feed {

// Two hours in nanoseconds: a point farther than this from the clock (either
// way) gets the clock's time and keeps its own in "__orig_time".
inline constexpr double kTimeCorrectThreshold = 7.2e12;

// Corrects the points in place; returns how many it changed. The difference
// saturates at the limits of int64 instead of wrapping.
int64_t CorrectPointTime(std::vector<point::PointRef>& pts, int64_t now, double threshold);

// The clock time correction reads once per call (base::Now by default).
absl::Time (*&CurrentClock())();

}  // namespace qv::feed

namespace qv::feed {

// The part of Feed after the options, counts and global tags (tests reach
// the synchronous empty record through it).
absl::Status DoFeed(FeedDataPtr fd, const std::source_location& caller);

}  // namespace qv::feed
