#pragma once
// gotext::ParseInt, ParseUint, ParseFloat and ParseBool with a quick path for the plain
// forms nearly every value has; the results and the errors are exactly
// theirs, as anything off the quick path goes to them.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "absl/status/statusor.h"
#include "gotext/go_strconv.h"

namespace qv::point::lineproto {

// Whether the eight bytes at p are all decimal digits, and their value in
// *v. The eight are read as one word: a digit is a byte whose high nibble is
// 3 both as it stands and with 6 added (a byte that carries into the next
// fails the first test itself); the digits are then combined pairwise, in
// three rounds of multiplies.
inline bool EightDigits(const char* p, uint64_t* v) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native != std::endian::little) x = __builtin_bswap64(x);
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0, kThrees = 0x3030303030303030;
  if ((x & kHigh) != kThrees || ((x + 0x0606060606060606) & kHigh) != kThrees) return false;
  x -= kThrees;
  x = x * 10 + (x >> 8);                                           // byte pairs
  x = ((x & 0x00FF000000FF) * (100 + (uint64_t{1000000} << 32)) +  // four-digit groups
       ((x >> 16) & 0x00FF000000FF) * (1 + (uint64_t{10000} << 32))) >>
      32;
  *v = x;
  return true;
}

// Digits, after a "-" for a signed type, at most 19 of them: their value
// cannot overflow 64 unsigned bits, so only the sign's range is checked.
template <typename Int>
inline bool ParseWholeInt(std::string_view s, Int* v) {
  size_t i = 0;
  bool negative = false;
  if constexpr (std::is_signed_v<Int>) {
    negative = !s.empty() && s[0] == '-';
    i = negative ? 1 : 0;
  }
  if (s.size() == i || s.size() - i > 19) return false;
  uint64_t u = 0;
  for (uint64_t eight; s.size() - i >= 8; i += 8) {
    if (!EightDigits(s.data() + i, &eight)) return false;
    u = u * 100000000 + eight;
  }
  for (; i < s.size(); ++i) {
    const unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return false;
    u = u * 10 + d;
  }
  if constexpr (std::is_signed_v<Int>) {
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    if (negative ? u > kLimit : u >= kLimit) return false;
    *v = negative ? static_cast<Int>(~u + 1) : static_cast<Int>(u);
  } else {
    *v = u;
  }
  return true;
}

inline absl::StatusOr<int64_t> ParseIntQuick(std::string_view s) {
  int64_t v;
  if (ParseWholeInt(s, &v)) return v;
  return gotext::ParseInt(s);
}

inline absl::StatusOr<uint64_t> ParseUintQuick(std::string_view s) {
  uint64_t v;
  if (ParseWholeInt(s, &v)) return v;
  return gotext::ParseUint(s);
}

// An optional "-", at most 15 digits and at most one ".": the digits are an
// exact double and so is the power of ten they are divided by, and the one
// division rounds correctly, as the full parser does.
inline bool ParsePlainDecimal(std::string_view s, double* out) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  uint64_t mantissa = 0;
  int digits = 0;
  int fraction = -1;  // digits after the point; -1 without a point
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      if (++digits > 15) return false;
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  double v = static_cast<double>(mantissa);
  if (fraction > 0) v /= kPowersOfTen[fraction];
  *out = negative ? -v : v;
  return true;
}

// Whether s is one of the boolean forms: t, T, f, F, true, True, TRUE,
// false, False, FALSE; each is compared at its own length.
inline bool IsBooleanText(std::string_view s) {
  const char* p = s.data();
  switch (s.size()) {
    case 1:
      return *p == 't' || *p == 'T' || *p == 'f' || *p == 'F';
    case 4:
      return !std::memcmp(p, "true", 4) || !std::memcmp(p, "True", 4) ||
             !std::memcmp(p, "TRUE", 4);
    case 5:
      return !std::memcmp(p, "false", 5) || !std::memcmp(p, "False", 5) ||
             !std::memcmp(p, "FALSE", 5);
    default:
      return false;
  }
}

// gotext::ParseBool, whose true forms are these and 1.
inline absl::StatusOr<bool> ParseBoolQuick(std::string_view s) {
  if (IsBooleanText(s)) return s[0] == 't' || s[0] == 'T';
  return gotext::ParseBool(s);
}

inline absl::StatusOr<double> ParseFloatQuick(std::string_view s) {
  double v;
  if (ParsePlainDecimal(s, &v)) return v;
  return gotext::ParseFloat(s);
}

}  // namespace qv::point::lineproto
