/*
 * Parses and prints numbers and booleans with fixed texts that do not depend on the call site. The
 * parsers check the syntax themselves before they convert, and on failure build an error that
 * names the function and shows the input through Quote, so odd bytes stay readable in messages.
 * The append functions write to the end of a caller's string and go through a small stack buffer.
 */
#include "point/lineproto/strconv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/strview.h"

namespace qv::point::lineproto::strconv {
namespace {

// Syntax and range errors carry different status codes, so a caller can tell them apart without
// reading the message.
absl::Status SyntaxError(std::string_view fn, std::string_view s) {
  return absl::InvalidArgumentError(
      absl::StrCat("strconv.", base::ToAbsl(fn), ": parsing ", Quote(s), ": invalid syntax"));
}

absl::Status RangeError(std::string_view fn, std::string_view s) {
  return absl::OutOfRangeError(
      absl::StrCat("strconv.", base::ToAbsl(fn), ": parsing ", Quote(s), ": value out of range"));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only, at least one; false on syntax error, *overflow on range error.
bool ReadDigits(std::string_view s, uint64_t* v, bool* overflow) {
  if (s.empty()) return false;
  uint64_t n = 0;
  *overflow = false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    // The loop goes on after an overflow, because a later non-digit must still count as a syntax
    // error: twenty nines followed by x is bad syntax, not out of range. The wrapped n is of no
    // use once the flag is set.
    if (__builtin_mul_overflow(n, uint64_t{10}, &n) ||
        __builtin_add_overflow(n, static_cast<uint64_t>(c - '0'), &n)) {
      *overflow = true;
    }
  }
  *v = n;
  return true;
}

// Only a is lowered, and only for ASCII letters, so b has to be given in lower case.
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
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." fails.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t* r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Read without a bounds check, so i must lie below s.size().
  unsigned char c = b(i);
  size_t n;
  char32_t v, min;
  if (c < 0x80) return *r = c, 1;
  if ((c & 0xE0) == 0xC0)
    n = 2, v = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 3, v = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 4, v = c & 0x07, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and
  // values above 0x10FFFF are not valid UTF-8 either.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *r = v;
  return n;
}

// Printable outside ASCII: everything but the C1 controls, the soft hyphen,
// the line and paragraph separators, the byte-order mark and non-characters.
bool IsPrintNonAscii(char32_t r) {
  if (r < 0xA0 || r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  // Matches the last two code points of each plane, for example 0xFFFE and 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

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
  if (!ReadDigits(digits, &v, &overflow)) return SyntaxError("ParseInt", s);
  // The magnitude 2^63 fits only with a minus sign, as the lowest int64_t.
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (overflow || (!negative && v >= kCutoff) || (negative && v > kCutoff)) {
    return RangeError("ParseInt", s);
  }
  // Negating in unsigned arithmetic avoids signed overflow for the magnitude 2^63, which maps to
  // itself and converts to the lowest int64_t.
  return negative ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
}

absl::StatusOr<uint64_t> ParseUint(std::string_view s) {
  uint64_t v;
  bool overflow;
  if (!ReadDigits(s, &v, &overflow)) return SyntaxError("ParseUint", s);
  if (overflow) return RangeError("ParseUint", s);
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
  // Needed before from_chars, which would take "nan" and "inf" spellings by itself. A signed nan
  // ends here as a syntax error, since the branch above accepts nan only without a sign.
  if (!IsDecimalFloat(body)) return SyntaxError("ParseFloat", s);
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses both ends of the range; only overflow is an error.
    std::string copy(body);
    errno = 0;
    // strtod tells the two ends apart: 1e400 gives infinity and becomes an error, 1e-400 gives
    // zero and is accepted. It needs a terminated string, hence the copy.
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return RangeError("ParseFloat", s);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return SyntaxError("ParseFloat", s);
  }
  // Multiplying by the sign keeps negative zero: "-0" gives -0.0.
  return sign * v;
}

absl::StatusOr<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return SyntaxError("ParseBool", s);
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, &r);
    // Only one byte is consumed, so decoding starts afresh at the next byte and a valid character
    // after a bad byte is kept.
    if (n == 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (r >= 0x20 && r < 0x7F) {
      out.push_back(static_cast<char>(r));
    } else if (r >= 0x80 && IsPrintNonAscii(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out.push_back(kHex[r >> 4]);
            out.push_back(kHex[r & 15]);
          } else if (r < 0x10000) {
            absl::StrAppendFormat(&out, "\\u%04x", static_cast<uint32_t>(r));
          } else {
            absl::StrAppendFormat(&out, "\\U%08x", static_cast<uint32_t>(r));
          }
      }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

void AppendFloatF(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest digits come from the scientific form d.ddde±x; they are then
  // laid out positionally with zeros as needed.
  char buf[32];
  // For 1500 this gives "1.5e+03": digits 15, exponent 3, point 4. Zero gives "0e+00" and ends as
  // "0", and a negative zero keeps its minus sign.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  if (sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  // The shortest form of a double has at most 17 significant digits.
  char digits[20];
  size_t nd = 0;
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits[nd++] = sci[i];
  }
  int exp = 0;
  // from_chars does not accept a plus sign, so it is skipped along with the e; a minus sign is
  // left in.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // The decimal point goes after digit number exp+1.
  int point = exp + 1;
  // The value is below 1: 0.00125 has digits 125 and point -2, so two zeros follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, nd);
    return;
  }
  // All digits lie before the decimal point: 1500 has two digits and point 4, so two zeros are
  // added.
  if (static_cast<size_t>(point) >= nd) {
    out.append(digits, nd);
    out.append(static_cast<size_t>(point) - nd, '0');
    return;
  }
  // The point falls among the digits: 12.5 has digits 125 and point 2.
  out.append(digits, static_cast<size_t>(point));
  out.push_back('.');
  out.append(digits + point, nd - static_cast<size_t>(point));
}

void AppendInt(std::string& out, int64_t v) {
  // The longest int64_t text, the lowest value with its sign, takes 20 characters, so to_chars
  // cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace qv::point::lineproto::strconv
