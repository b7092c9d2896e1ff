#include "point/lineproto/float_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/go_float.h"

namespace qv::point::lineproto {
namespace floattext {
namespace {

// Within this range (and at zero) to_chars' shortest plain text is Go's.
bool InShortRange(double abs) { return abs == 0 || (abs >= 1e-5 && abs < 1e15); }

// 10^e for e from -5 to 19: inexact below 1, exact from 1 on (as doubles
// are up to 1e22).
constexpr double kPowersOfTen[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,
                                   1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12,
                                   1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
constexpr double TenToThe(int e) { return kPowersOfTen[e + 5]; }
constexpr uint64_t kFifteenDigits = 1000000000000000;
constexpr std::pair<int, uint64_t> kZeroRuns[] = {{8, 100000000}, {4, 10000}, {2, 100}, {1, 10}};

// The e with 10^(e-1) <= abs < 10^e for abs in [1e-5, 1e15): the count of
// digits before the point, zero or below under 1. The binary exponent times
// log10(2) leaves two choices; one comparison picks. Off by one next to a
// power of ten, where the constants are inexact, costs only the fast path.
int DecimalExponent(double abs) {
  const int binary = static_cast<int>(std::bit_cast<uint64_t>(abs) >> 52) - 1023;
  int e = ((binary * 78913) >> 18) + 1;
  if (abs >= TenToThe(e)) ++e;
  return e;
}

// v's text when it has fifteen significant digits or fewer, else nullptr.
// A decimal of at most fifteen significant digits reads back to v only if
// it is the one such decimal doing so (fifteen-digit decimals survive a trip
// through a double), so a candidate that reads back is the shortest text.
char* WriteFewDigits(char* out, double v, double abs) {
  int frac = 15 - DecimalExponent(abs);  // 0 to 19 digits after the point
  const double scaled = abs * TenToThe(frac);
  uint64_t digits = static_cast<uint64_t>(scaled + 0.5);
  // Both operands are exact, so the quotient is the decimal read back.
  if (digits > kFifteenDigits || static_cast<double>(digits) / TenToThe(frac) != abs)
    return nullptr;
  // Trailing zeros after the point go, 8, 4, 2 and 1 at a time: at most 15.
  for (const auto& [zeros, unit] : kZeroRuns) {
    if (frac >= zeros && digits % unit == 0) {
      digits /= unit;
      frac -= zeros;
    }
  }
  char text[24];
  const int n = static_cast<int>(std::to_chars(text, text + sizeof text, digits).ptr - text);
  if (std::signbit(v)) *out++ = '-';
  if (frac == 0) {
    std::memcpy(out, text, n);
    return out + n;
  }
  if (n > frac) {
    std::memcpy(out, text, n - frac);
    out += n - frac;
    *out++ = '.';
    std::memcpy(out, text + n - frac, frac);
    return out + frac;
  }
  *out++ = '0';
  *out++ = '.';
  std::memset(out, '0', frac - n);
  out += frac - n;
  std::memcpy(out, text, n);
  return out + n;
}

}  // namespace
}  // namespace floattext

size_t FloatTextBound(double v) {
  // A sign, 309 integer digits, or "0." and up to 324 decimals.
  return floattext::InShortRange(std::fabs(v)) ? 24 : 328;
}

char* WriteFloat(char* out, double v) {
  const double abs = std::fabs(v);
  if (floattext::InShortRange(abs)) {
    if (abs != 0) {
      if (char* end = floattext::WriteFewDigits(out, v, abs)) return end;
    }
    return std::to_chars(out, out + 24, v, std::chars_format::fixed).ptr;
  }
  std::string text;
  base::AppendFloat(&text, v, 'f', -1);
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace qv::point::lineproto
