/*
 * Turns a quoted literal into the bytes it stands for, or into nothing at the first part that does
 * not decode. Unquote checks the delimiters, returns backquoted text unchanged, and otherwise
 * walks the body once, copying plain bytes and expanding escapes. Numeric escapes go through
 * ReadDigits, which moves the same index forward.
 */
#include "filter/unquote.h"

#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::filter {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `n` digits of `base` at s[*i]; false when one is missing or wrong.
bool ReadDigits(std::string_view s, size_t* i, int n, int base, uint32_t* value) {
  // Digits are added to what *value already holds, so the caller must set it first. For \101 the
  // caller stores 1, then 0 makes 8 and 1 makes 65, the letter A.
  for (int k = 0; k < n; ++k, ++*i) {
    if (*i >= s.size()) return false;
    const int d = HexValue(s[*i]);
    if (d < 0 || d >= base) return false;
    *value = *value * base + d;
  }
  return true;
}

}  // namespace

std::optional<std::string> Unquote(std::string_view quoted) {
  // A lone quote character would otherwise match itself as both opening and closing delimiter.
  if (quoted.size() < 2) return std::nullopt;
  const char quote = quoted.front();
  if (quoted.back() != quote) return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return std::nullopt;
    return std::string(body);
  }
  if (quote != '"' && quote != '\'') return std::nullopt;
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    // A bare newline is refused here but allowed between backquotes.
    if (c == quote || c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // The body may end in a backslash, with no character left to escape.
    if (++i >= body.size()) return std::nullopt;
    const char e = body[i++];
    uint32_t value = 0;
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        value = e - '0';
        // Three octal digits reach 511, more than a byte: \377 is accepted, \400 is not.
        if (!ReadDigits(body, &i, 2, 8, &value) || value > 255) return std::nullopt;
        out.push_back(static_cast<char>(value));
        break;
      case 'x':
        if (!ReadDigits(body, &i, 2, 16, &value)) return std::nullopt;
        out.push_back(static_cast<char>(value));
        break;
      case 'u':
      case 'U':
        if (!ReadDigits(body, &i, e == 'u' ? 4 : 8, 16, &value)) return std::nullopt;
        // Eight hex digits just fill a uint32_t, so the value cannot have wrapped before this
        // test.
        if (value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return std::nullopt;
        base::AppendRune(&out, value);
        break;
      default:
        // Only the quote in use may be escaped, so \' fails inside double quotes.
        if (e != quote) return std::nullopt;
        out.push_back(e);
    }
  }
  return out;
}

}  // namespace qv::filter
