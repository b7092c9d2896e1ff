#pragma once
// A float truncated toward zero into int64: NaN gives 0 and values beyond the
// range give its ends (a plain conversion is undefined there).

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv::base {

inline int64_t SaturatingTruncToInt64(double f) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(f)) return 0;
  if (f >= kLimit) return std::numeric_limits<int64_t>::max();
  if (f < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

}  // namespace qv::base
