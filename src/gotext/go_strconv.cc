/*
 * Converts between text and integers, floats and booleans with the results and error texts of Go's
 * strconv. The parsers strip a sign where one is allowed, check the syntax of the rest, and only
 * then judge the range, so the two kinds of error stay apart. Errors quote the text as the caller
 * gave it, sign included. The Append functions add to the end of the string they are given.
 */
#include "gotext/go_strconv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/ascii.h"
#include "base/go_quote.h"
#include "base/strview.h"

namespace qv::gotext {

absl::Status StrconvSyntaxError(std::string_view fn, std::string_view s) {
  return absl::InvalidArgumentError(
      absl::StrCat("strconv.", base::ToAbsl(fn), ": parsing ", base::Quote(s), ": invalid syntax"));
}

absl::Status StrconvRangeError(std::string_view fn, std::string_view s) {
  // The status code, not the message, is what sets this apart from a syntax error for callers such
  // as IsRangeError.
  return absl::OutOfRangeError(
      absl::StrCat("strconv.", base::ToAbsl(fn), ": parsing ", base::Quote(s), ": value out of range"));
}

namespace {

// Digits only, at least one; false on syntax error, *overflow on range error.
bool ReadDigits(std::string_view s, uint64_t* v, bool* overflow) {
  if (s.empty()) return false;
  uint64_t n = 0;
  *overflow = false;
  // Goes on after an overflow, so a stray character further along still makes the whole text a
  // syntax error. The wrapped value left in n is not used, as both callers look at the overflow
  // flag first.
  for (char c : s) {
    if (!base::IsAsciiDigit(c)) return false;
    if (__builtin_mul_overflow(n, uint64_t{10}, &n) ||
        __builtin_add_overflow(n, static_cast<uint64_t>(c - '0'), &n)) {
      *overflow = true;
    }
  }
  *v = n;
  return true;
}

// Folds only a, so b must be given in lower case.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Decimal float syntax: digits with at most one '.', at least one digit, then
// an optional exponent with optional sign and at least one digit.
bool IsDecimalFloat(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && base::IsAsciiDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && base::IsAsciiDigit(s[i])) ++i, ++digits;
  }
  // Digits may stand on either side of the point, so "5." and ".5" pass while "." alone does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && base::IsAsciiDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
}  // namespace

absl::StatusOr<int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t v;
  bool overflow;
  if (!ReadDigits(digits, &v, &overflow)) return StrconvSyntaxError("ParseInt", s);
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  // A magnitude of exactly 2^63 is valid only with a minus sign.
  if (overflow || (!negative && v >= kCutoff) || (negative && v > kCutoff)) {
    return StrconvRangeError("ParseInt", s);
  }
  // Negates while still unsigned, where wrapping is defined. For 2^63 the result is 2^63 again,
  // which converts to the lowest int64_t; negating it as a signed value would overflow.
  return negative ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
}

absl::StatusOr<uint64_t> ParseUint(std::string_view s) {
  uint64_t v;
  bool overflow;
  // No sign is stripped here, so "+1" is a syntax error as much as "-1".
  if (!ReadDigits(s, &v, &overflow)) return StrconvSyntaxError("ParseUint", s);
  if (overflow) return StrconvRangeError("ParseUint", s);
  return v;
}

absl::StatusOr<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  double sign = 1;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    sign = body[0] == '-' ? -1 : 1;
    body.remove_prefix(1);
    if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
      return sign * std::numeric_limits<double>::infinity();
    }
  } else if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return std::numeric_limits<double>::infinity();
  } else if (EqualFold(body, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Needed before from_chars, which has its own idea of the syntax: it would take a second minus
  // sign, as in "+-1", and stop quietly at trailing text.
  if (!IsDecimalFloat(body)) return StrconvSyntaxError("ParseFloat", s);
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses both ends of the range; only overflow is an error.
    std::string copy(body);
    errno = 0;
    v = std::strtod(copy.c_str(), nullptr);
    // strtod tells the two ends apart: "1e400" becomes infinity and fails, "1e-400" becomes 0 and
    // is returned.
    if (std::isinf(v)) return StrconvRangeError("ParseFloat", s);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return StrconvSyntaxError("ParseFloat", s);
  }
  // Multiplying by the sign keeps negative zero, so "-0" gives -0.
  return sign * v;
}

absl::StatusOr<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return StrconvSyntaxError("ParseBool", s);
}

void AppendInt(std::string& out, int64_t v) {
  // The longest values, the lowest int64_t with its sign and the highest uint64_t, take 20
  // characters. to_chars writes no terminator, so the end comes from res.ptr.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendPaddedInt(std::string& out, int64_t v, int width, char pad) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    out.push_back('-');
    // Unsigned negation also works for the lowest int64_t. The sign is not counted in width: -5
    // with width 2 and pad '0' gives "-05", and a number longer than width is written whole.
    u = 0 - u;
  }
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, u);
  for (auto n = res.ptr - buf; n < width; ++n) out.push_back(pad);
  out.append(buf, res.ptr);
}

std::string FormatIntBase(int64_t v, int base) {
  if (base < 2 || base > 36) return "";
  // Base 2 needs the most room: 64 digits and a sign for the lowest int64_t.
  char buf[65];
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  return std::string(buf, res.ptr);
}

}  // namespace qv::gotext
