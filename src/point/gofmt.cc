/*
 * Builds Go-style text for strings and doubles without using the locale. QuoteGo walks its input
 * one decoded rune at a time and escapes what cannot stand as it is; FormatFloatG takes the
 * shortest digits from std::to_chars and lays them out again by its own exponent limits.
 */
#include "point/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qv::point {

namespace {

// Decodes one UTF-8 sequence; returns its length, or 0 when the bytes at s are
// not a valid (shortest-form, non-surrogate) sequence.
size_t DecodeRune(std::string_view s, uint32_t* rune) {
  // Reads the first byte unchecked, so s must not be empty.
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  size_t n;
  // min is the least code point that needs n bytes; a smaller result means an overlong form.
  uint32_t r, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    r = (r << 6) | (b & 0x3F);
  }
  // C0 80, for example, decodes to 0, below its min of 0x80, and is refused.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return n;
}

// Beyond ASCII this is a short list of exceptions, not a full Unicode table: the controls up to
// 0x9F, the soft hyphen, the line and paragraph separators, the byte order mark and two
// noncharacters.
bool IsPrintRune(uint32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0xA0 || r == 0xAD) return false;
  if (r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return false;
  return true;
}

void AppendHex(std::string* out, const char* prefix, uint32_t v, int width) {
  // The longest text is \U with eight digits, 11 bytes with the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, v);
  out->append(buf);
}

}  // namespace

std::string QuoteGo(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    uint32_t r = 0;
    size_t n = DecodeRune(s, &r);
    if (n == 0) {
      AppendHex(&out, "\\x", static_cast<unsigned char>(s[0]), 2);
      // Only one byte is dropped, so decoding resumes at the next one: C3 41 becomes \xc3A.
      s.remove_prefix(1);
      continue;
    }
    // Tested before IsPrintRune, which would let both characters through unescaped.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintRune(r)) {
      out.append(s.substr(0, n));
    } else {
      switch (r) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            AppendHex(&out, "\\x", r, 2);
          } else if (r < 0x10000) {
            AppendHex(&out, "\\u", r, 4);
          } else {
            AppendHex(&out, "\\U", r, 8);
          }
      }
    }
    s.remove_prefix(n);
  }
  out.push_back('"');
  return out;
}

std::string FormatFloatG(double v) {
  // NaN and the infinities have no exponent part, which the parsing below depends on.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // [-]d[.ddd]e[+-]dd
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string out;
  if (!mant.empty() && mant[0] == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  // The digits without their point; the value is d.ddd times ten to the exp.
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out.append(eb);
    return out;
  }
  if (exp < 0) {
    out.append("0.");
    // 0.00015 has digits 15 and exp -4, so three zeros follow the point.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits);
    return out;
  }
  // Digits before the point. 1500 has digits 15 and exp 3, so two zeros pad it to four; 12.5 has
  // exp 1 and is split after two digits.
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out.append(digits);
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out.push_back('.');
    out.append(digits, int_len);
  }
  return out;
}

}  // namespace qv::point
