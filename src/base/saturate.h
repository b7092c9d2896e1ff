#pragma once
// Conversions and sums that stop at the ends of int64, where the plain
// operation is undefined.

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv::base {

// A float truncated toward zero: NaN gives 0, values beyond the range its ends.
inline int64_t SaturatingTruncToInt64(double f) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(f)) return 0;
  if (f >= kLimit) return std::numeric_limits<int64_t>::max();
  if (f < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// a + b, or the end of the range the true sum lies past.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace qv::base
