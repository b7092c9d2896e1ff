/*
 * Renders strings and single code points for messages, replacing whatever would not print with an
 * escape. QuoteString decodes its input one rune at a time and QuoteRune takes one code point;
 * both pass the result to AppendEscaped with their own quote character. AppendEscaped tries the
 * named escapes, then the quote, then plain UTF-8, and last a numeric escape whose width depends
 * on the value.
 */
#include "filter/quoting.h"

#include "absl/strings/str_format.h"
#include "filter/lexer.h"

namespace qv::filter {
namespace {

// Rejects control characters, DEL, 0x80 to 0xA0, the soft hyphen, the line and paragraph
// separators and the byte order mark. Other values up to 0x10FFFF count as printable, assigned or
// not.
bool IsPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  return r <= 0x10FFFF;
}

void AppendEscaped(std::string* out, char32_t r, char quote) {
  switch (r) {
    case '\a': *out += "\\a"; return;
    case '\b': *out += "\\b"; return;
    case '\f': *out += "\\f"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    case '\v': *out += "\\v"; return;
    case '\\': *out += "\\\\"; return;
    default: break;
  }
  // Just the enclosing quote gets a backslash, so QuoteString leaves ' bare and QuoteRune leaves "
  // bare.
  if (r == static_cast<char32_t>(quote)) {
    out->push_back('\\');
    out->push_back(quote);
  } else if (IsPrintable(r)) {
    AppendUtf8(out, r);
  } else if (r < 0x80) {
    *out += absl::StrFormat("\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    *out += absl::StrFormat("\\u%04x", static_cast<unsigned>(r));
  } else {
    *out += absl::StrFormat("\\U%08x", static_cast<unsigned>(r));
  }
}

}  // namespace

// Does not check the range, so r must be a valid code point. For example 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string QuoteString(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    const int width = DecodeRune(s, i, &r);
    // A genuine U+FFFD takes three bytes in UTF-8, so width 1 marks a byte that did not decode. It
    // is shown by its own value, e.g. \xff, and not as the replacement character.
    if (r == 0xFFFD && width == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += absl::StrFormat("\\x%02x", static_cast<unsigned char>(s[i]));
    } else {
      AppendEscaped(&out, r, '"');
    }
    i += width;
  }
  out.push_back('"');
  return out;
}

std::string QuoteRune(char32_t r) {
  // Surrogates and values past 0x10FFFF have no UTF-8 form, so they are shown as U+FFFD.
  if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) r = 0xFFFD;
  std::string out = "'";
  AppendEscaped(&out, r, '\'');
  out.push_back('\'');
  return out;
}

std::string FormatRuneU(char32_t r) {
  std::string out = absl::StrFormat("U+%04X", static_cast<unsigned>(r));
  if (IsPrintable(r)) {
    out += " '";
    AppendUtf8(&out, r);
    out += "'";
  }
  return out;
}

// Counts runes, not bytes, so a multi-byte character is not split. The result views the bytes of s
// and must not outlive them; when n exceeds the rune count it is all of s.
std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    char32_t r;
    i += DecodeRune(s, i, &r);
  }
  return s.substr(0, i);
}

}  // namespace qv::filter
