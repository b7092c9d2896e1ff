/*
 * Decodes quoted script text into the value it stands for. Unquote checks the delimiters, returns
 * the inside at once when nothing in it needs decoding, and otherwise builds the result in one
 * pass, using ReadHex for the numeric escapes written in hexadecimal. UnquoteMultiline only strips
 * three characters from each end. Malformed input ends in the one InvalidSyntax status, with no
 * partial value.
 */
#include "script/unquote.h"

#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::script {
namespace {

absl::Status InvalidSyntax() { return absl::InvalidArgumentError("invalid syntax"); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads n hexadecimal digits at s[i..]; -1 when they are not all there.
int64_t ReadHex(std::string_view s, size_t i, int n) {
  // Callers pass i no greater than s.size(), so the subtraction cannot wrap. Eight digits reach at
  // most 0xFFFFFFFF, which int64_t holds as a positive number, so -1 stays free to mean failure.
  if (s.size() - i < static_cast<size_t>(n)) return -1;
  int64_t v = 0;
  for (int k = 0; k < n; ++k) {
    const int d = HexValue(s[i + static_cast<size_t>(k)]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

absl::StatusOr<std::string> Unquote(std::string_view text) {
  // The length test comes first: a lone quote is both front and back, and front() on empty text is
  // undefined.
  if (text.size() < 2 || text.front() != text.back()) return InvalidSyntax();
  const char quote = text.front();
  const std::string_view inner = text.substr(1, text.size() - 2);
  if (quote == '`') {
    if (inner.find('`') != std::string_view::npos) return InvalidSyntax();
    return std::string(inner);
  }
  if (quote != '"' && quote != '\'') return InvalidSyntax();
  if (inner.find('\n') != std::string_view::npos) return InvalidSyntax();
  // Without a backslash or the delimiter inside, the text is already its own value.
  if (inner.find_first_of(quote == '"' ? "\\\"" : "\\'") == std::string_view::npos) {
    return std::string(inner);
  }
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size();) {
    const char c = inner[i];
    if (c == quote) return InvalidSyntax();
    if (c != '\\') {
      // The decoder supplies only the width; the bytes are copied as they stand, a multi-byte
      // character in one piece.
      const size_t w = static_cast<unsigned char>(c) < 0x80
                           ? 1
                           : static_cast<size_t>(base::DecodeRune(std::string_view(inner).substr(i)).size);
      out.append(inner.substr(i, w));
      i += w;
      continue;
    }
    // A backslash at the very end has nothing to escape, as in "a\" where the last quote was taken
    // as the delimiter.
    if (i + 1 >= inner.size()) return InvalidSyntax();
    const char e = inner[i + 1];
    // From here i is past the backslash and the escape letter, so the digit readers below start at
    // i.
    i += 2;
    switch (e) {
      case 'a':
        out.push_back('\a');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'v':
        out.push_back('\v');
        continue;
      case '\\':
        out.push_back('\\');
        continue;
      case '\'':
      case '"':
        // Only the delimiter in use may be escaped: \' is refused inside double quotes, and \"
        // inside single ones.
        if (e != quote) return InvalidSyntax();
        out.push_back(e);
        continue;
      case 'x': {
        const int64_t v = ReadHex(inner, i, 2);
        if (v < 0) return InvalidSyntax();
        // \x gives one raw byte, so \xff is the byte 0xFF and not the two-byte UTF-8 form of
        // U+00FF.
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
      case 'u':
      case 'U': {
        const int n = e == 'u' ? 4 : 8;
        const int64_t v = ReadHex(inner, i, n);
        // Refuses missing digits (-1), values above the last code point and the surrogate range,
        // which has no UTF-8 form.
        if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return InvalidSyntax();
        base::AppendRune(&out, static_cast<char32_t>(v));
        i += static_cast<size_t>(n);
        continue;
      }
      default:
        break;
    }
    if (e >= '0' && e <= '7') {
      // An octal escape takes exactly three digits, the first already in e: \101 is 1*64 + 0*8 + 1
      // = 65, "A". \400 would be 256 and fails the byte limit below.
      if (inner.size() - i < 2) return InvalidSyntax();
      int v = e - '0';
      for (int k = 0; k < 2; ++k) {
        const char d = inner[i + static_cast<size_t>(k)];
        if (d < '0' || d > '7') return InvalidSyntax();
        v = v * 8 + (d - '0');
      }
      if (v > 255) return InvalidSyntax();
      out.push_back(static_cast<char>(v));
      i += 2;
      continue;
    }
    return InvalidSyntax();
  }
  return out;
}

absl::StatusOr<std::string> UnquoteMultiline(std::string_view text) {
  if (text.size() <= 5) return InvalidSyntax();
  if (text.size() == 6) return std::string();
  const size_t n = text.size();
  if (text[0] != text[n - 1] || text[1] != text[n - 2] || text[2] != text[n - 3]) {
    return InvalidSyntax();
  }
  if (text[0] != '"' && text[0] != '\'') return InvalidSyntax();
  // Three characters go from each end, so seven characters leave one. Backslashes and newlines
  // inside stay as written.
  return std::string(text.substr(3, n - 6));
}

}  // namespace qv::script
