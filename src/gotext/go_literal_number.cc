/*
 * Parses integers and floats in Go's literal forms, with base prefixes and underscores. Integers
 * are read digit by digit in ParseIntBase; floats that need neither a hexadecimal mantissa nor
 * underscores go on to ParseFloat, and the rest are checked by IsFloatSyntax and then converted by
 * strtod. Both paths first accept underscores anywhere among the digits and leave their placement
 * to UnderscoreOK, which must see the whole text with its sign and prefix.
 */
#include "base/ascii.h"
#include "gotext/go_literal_number.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "base/strview.h"

namespace qv::gotext {
namespace {

// Sets the one bit in which ASCII cases differ. Other characters may change too, but none of them
// turns into a letter, so comparing the result with a letter is exact.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }
bool IsHexDigit(char c) { return base::HexDigitValue(c) >= 0; }

// Go's rule: "_" only between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // The kind of the last character: '^' for the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. "0x_1F" passes because the prefix counts as a digit;
  // "1__0", "_1", "1_.5" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (base::IsAsciiDigit(s[i]) || (hex && IsHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Go's float syntax without the special values: true when all of `s` is a
// number.
bool IsFloatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // Something must follow the "x", so a bare "0x" is read as the decimal 0 and then refused for
  // the "x" left over.
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, dot = false;
  size_t digits = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (dot) break;
      dot = true;
    } else if (base::IsAsciiDigit(c) || (hex && IsHexDigit(c))) {
      ++digits;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && Lower(s[i]) == exp_char) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    for (; i < s.size() && (base::IsAsciiDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        ++exp_digits;
      }
    }
    if (exp_digits == 0) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its "p" exponent
  }
  if (i != s.size()) return false;
  return !underscores || UnderscoreOK(s);
}

}  // namespace

absl::Status ParseIntBase(std::string_view s0, int base, int64_t* out) {
  constexpr std::string_view kFn = "ParseInt";
  *out = 0;
  std::string_view s = s0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return StrconvSyntaxError(kFn, s0);
  const bool literal = base == 0;
  if (literal) {
    base = 10;
    // A prefix counts only with something after it. "0x" therefore falls to base 8 and fails on
    // the "x", while "0" becomes base 8 with no digits left, which skips the loop and gives 0.
    // "08" fails because 8 is not below the base.
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2, s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8, s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16, s.remove_prefix(2);
      } else {
        base = 8, s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return absl::InvalidArgumentError(
        absl::StrCat("strconv.ParseInt: parsing ", base::Quote(s0), ": invalid base ", base));
  }
  const auto ubase = static_cast<uint64_t>(base);
  uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (char c : s) {
    uint64_t d;
    if (c == '_' && literal) {
      underscores = true;
      continue;
    } else if (base::IsAsciiDigit(c)) {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return StrconvSyntaxError(kFn, s0);
    }
    if (d >= ubase) return StrconvSyntaxError(kFn, s0);
    // Reading stops at the first overflow of 64 bits, so characters after that point are not
    // checked and the result is a range error.
    if (__builtin_mul_overflow(n, ubase, &n) || __builtin_add_overflow(n, d, &n)) {
      overflow = true;
      break;
    }
  }
  // As Go orders them: an overflow while reading, then misplaced underscores,
  // then a magnitude beyond the signed range.
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  // The negative side reaches one further: 2^63 itself is in range for "-9223372036854775808" but
  // not without the sign.
  const bool out_of_range = overflow || (!negative && n >= kCutoff) || (negative && n > kCutoff);
  if (!overflow && underscores && !UnderscoreOK(s0)) return StrconvSyntaxError(kFn, s0);
  if (out_of_range) {
    *out = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return StrconvRangeError(kFn, s0);
  }
  *out = negative ? static_cast<int64_t>(~n + 1) : static_cast<int64_t>(n);
  return absl::OkStatus();
}

absl::StatusOr<int64_t> ParseIntLiteral(std::string_view s) {
  int64_t v;
  if (absl::Status st = ParseIntBase(s, 0, &v); !st.ok()) return st;
  return v;
}

absl::StatusOr<double> ParseFloatLiteral(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  bool hex = body.size() > 2 && body[0] == '0' && Lower(body[1]) == 'x';
  // Plain decimals and the special values such as "inf" take this way out; what remains is
  // hexadecimal or holds an underscore.
  if (!hex && body.find('_') == std::string_view::npos) return ParseFloat(s);
  constexpr std::string_view kFn = "ParseFloat";
  if (!IsFloatSyntax(s)) return StrconvSyntaxError(kFn, s);
  std::string digits;
  for (char c : s) {
    // strtod would stop at an underscore, so they are dropped once the syntax is known to be good:
    // "1_000.5" is converted as 1000.5. The errors still quote the text as given.
    if (c != '_') digits.push_back(c);
  }
  errno = 0;
  double v = std::strtod(digits.c_str(), nullptr);
  // Only overflow is an error; a value too small for a double comes back as 0 or a denormal.
  if (std::isinf(v)) return StrconvRangeError(kFn, s);
  return v;
}

// Relies on StrconvRangeError using the out-of-range code, while syntax and base errors use
// invalid-argument.
bool IsRangeError(const absl::Status& status) { return absl::IsOutOfRange(status); }

}  // namespace qv::gotext
