#pragma once
// Point times: an instant plus the zone offset it was given in, the zero time
// (January 1 of year 1, UTC) meaning "no time", the precision multipliers of
// timestamps and the range a point time must lie in.

#include <cstdint>
#include <optional>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::point::lineproto {

inline constexpr int64_t kMinTimeNanos = -9223372036854775806;
inline constexpr int64_t kMaxTimeNanos = 9223372036854775806;

// The zero instant: 0001-01-01 00:00:00 UTC.
absl::Time ZeroInstant();

struct Time {
  absl::Time instant = ZeroInstant();
  // Seconds east of UTC of the zone the time was given in; absent for UTC.
  std::optional<int32_t> zone_offset;

  bool IsZero() const { return instant == ZeroInstant(); }
  // Nanoseconds since the Unix epoch, saturated outside the 64-bit range.
  int64_t UnixNano() const { return absl::ToUnixNanos(instant); }
  static Time FromUnixNanos(int64_t ns) { return Time{absl::FromUnixNanos(ns), std::nullopt}; }
  friend bool operator==(const Time&, const Time&) = default;
};

// "u" 1000, "ms" 1e6, "s" 1e9, "m" 60e9, "h" 3600e9; every other text 1.
int64_t GetPrecisionMultiplier(std::string_view precision);

// The timestamp times the precision's multiplier as a UTC time; the
// time-range error when the product overflows or leaves the range.
absl::StatusOr<Time> SafeCalcTime(int64_t timestamp, std::string_view precision);

// OK when the time lies within [kMinTimeNanos, kMaxTimeNanos].
absl::Status CheckTime(const Time& t);

// The time cut down to whole units of the precision ("u", "ms", "s", "m",
// "h"), counted towards the past; other precisions leave it unchanged.
Time TruncateToPrecision(const Time& t, std::string_view precision);

}  // namespace qv::point::lineproto
