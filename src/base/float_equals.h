#pragma once

#include <cmath>

namespace qv::base {

// True when a and b differ by less than 1e-9 (never for NaN).
inline bool FloatEquals(double a, double b) { return std::fabs(a - b) < 1e-9; }

}  // namespace qv::base
