/*
 * Writes strings and runes as Go literals and reads such literals back. AppendQuote decodes one
 * rune at a time, writes invalid bytes as hex itself and hands the rest to AppendEscapedRune,
 * which QuoteRune shares; IsPrint decides which runes stay readable. Unquote returns the inner
 * text directly when nothing in it needs decoding, and otherwise has UnquoteChar consume one
 * character or escape after another.
 */
#include "base/ascii.h"
#include "base/go_quote.h"

#include <algorithm>
#include <cstdint>

#include "base/go_utf8.h"
#include "base/rune_ranges.h"

namespace qv::base {
namespace {

constexpr RuneRange kPrintRanges[] = {
#include "base/go_print_table.inc"
};

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Writes exactly `digits` hex digits, highest first and padded with zeros: 7 with two digits gives
// 07. Higher bits of v are dropped, so the caller picks a count that fits.
void AppendHex(std::string* out, const char* prefix, uint32_t v, int digits,
               const char* alphabet = kLowerHex) {
  out->append(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(alphabet[(v >> shift) & 0xF]);
  }
}

void AppendEscapedRune(std::string* out, char32_t r, char quote) {
  // Tested before IsPrint, since the quote and the backslash are printable and would pass
  // unescaped. The other kind of quote stays bare.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out->append("\\a");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\v':
      out->append("\\v");
      return;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHex(out, "\\x", r, 2);
  } else if (r < 0x10000) {
    AppendHex(out, "\\u", r, 4);
  } else {
    AppendHex(out, "\\U", r, 8);
  }
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    // A genuine U+FFFD in the text decodes to the same rune but with size 3; only size 1 marks a
    // bad byte.
    if (d.rune == kRuneError && d.size == 1) return false;
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  return true;
}

// Reads one character or escape of a quoted literal from the front of *s and
// appends its bytes; false on bad syntax.
bool UnquoteChar(std::string_view* s, char quote, std::string* out) {
  // A reference to the caller's view, so each remove_prefix moves the caller forward. *s must not
  // be empty. After false, the view and *out may be partly changed, and Unquote discards both.
  std::string_view& in = *s;
  const char c = in[0];
  if (c == quote) return false;
  if (static_cast<unsigned char>(c) >= 0x80) {
    const DecodedRune d = DecodeRune(in);
    AppendRune(out, d.rune);
    in.remove_prefix(static_cast<size_t>(d.size));
    return true;
  }
  if (c != '\\') {
    out->push_back(c);
    in.remove_prefix(1);
    return true;
  }
  if (in.size() <= 1) return false;
  const char e = in[1];
  in.remove_prefix(2);
  // Pairs of an escape letter and the byte it stands for, hence the step of 2. Quotes are left out
  // because their validity depends on the literal.
  static constexpr std::string_view kSimple = "a\ab\bf\fn\nr\rt\tv\v\\\\";
  for (size_t i = 0; i < kSimple.size(); i += 2) {
    if (kSimple[i] == e) {
      out->push_back(kSimple[i + 1]);
      return true;
    }
  }
  switch (e) {
    case 'x':
    case 'u':
    case 'U': {
      // Eight digits fill the 32 bits of v exactly, so the shifts below lose nothing.
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (in.size() < n) return false;
      uint32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        const int x = HexDigitValue(in[j]);
        if (x < 0) return false;
        v = v << 4 | static_cast<uint32_t>(x);
      }
      in.remove_prefix(n);
      if (e == 'x') {
        out->push_back(static_cast<char>(v));  // one byte, maybe not UTF-8
        return true;
      }
      if (v > kMaxRune || (v >= 0xD800 && v <= 0xDFFF)) return false;
      AppendRune(out, v);
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // The first octal digit is already in e, and two more are required. Three digits can reach
      // 511, so \377 (255) passes and \400 (256) is refused below.
      uint32_t v = static_cast<uint32_t>(e - '0');
      if (in.size() < 2) return false;
      for (size_t j = 0; j < 2; ++j) {
        if (in[j] < '0' || in[j] > '7') return false;
        v = v << 3 | static_cast<uint32_t>(in[j] - '0');
      }
      in.remove_prefix(2);
      if (v > 255) return false;
      out->push_back(static_cast<char>(v));
      return true;
    }
    case '\'':
    case '"':
      // Only the quote that delimits the literal may be escaped.
      if (e != quote) return false;
      out->push_back(e);
      return true;
  }
  return false;
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return InRuneRanges(kPrintRanges, r);
}

void AppendQuote(std::string* out, std::string_view s) {
  out->push_back('"');
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      AppendHex(out, "\\x", static_cast<unsigned char>(s[0]), 2);
    } else {
      AppendEscapedRune(out, d.rune, '"');
    }
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  out->push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuote(&out, s);
  return out;
}

// Moves a byte offset over whole runes, so no character is split: for "é!" and one rune, cut
// becomes 2. A string with fewer runes is quoted whole.
std::string QuotePrefix(std::string_view s, size_t runes) {
  size_t cut = 0;
  for (size_t n = 0; n < runes && cut < s.size(); ++n) {
    cut += static_cast<size_t>(DecodeRune(s.substr(cut)).size);
  }
  return Quote(s.substr(0, cut));
}

std::string QuoteRune(char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(&out, r, '\'');
  out.push_back('\'');
  return out;
}

std::string QuoteUnicode(char32_t r) {
  std::string out;
  // Four digits at least, more while higher bits remain: 0x1F600 >> 16 is 1 and >> 20 is 0, so it
  // gets five. The test for 8 comes first because a shift by 32 bits is undefined.
  int digits = 4;
  while (digits < 8 && (static_cast<uint32_t>(r) >> (4 * digits)) != 0) ++digits;
  AppendHex(&out, "U+", r, digits, kUpperHex);
  if (r <= kMaxRune && IsPrint(r)) {
    out.append(" '");
    AppendRune(&out, r);
    out.push_back('\'');
  }
  return out;
}

std::string QuoteHexBytes(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) {
      AppendHex(&out, "\\x", c, 2);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

absl::StatusOr<std::string> Unquote(std::string_view s) {
  const absl::Status syntax = absl::InvalidArgumentError("invalid syntax");
  if (s.size() < 2) return syntax;
  const char quote = s[0];
  // The first matching quote may be an escaped one, as in "a\"b", so it ends the literal only for
  // raw text and on the path without escapes.
  const size_t close = s.find(quote, 1);
  if (close == std::string_view::npos) return syntax;
  if (quote == '`') {
    if (close + 1 != s.size()) return syntax;
    std::string out;
    for (const char c : s.substr(1, close - 1)) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return syntax;
  // No escapes: the text between the quotes as it is, when valid.
  const std::string_view inner = s.substr(1, close - 1);
  if (close + 1 == s.size() && inner.find_first_of("\\\n") == std::string_view::npos) {
    bool valid = true;
    if (quote == '"') {
      valid = IsValidUtf8(inner);
    } else if (!inner.empty()) {
      const DecodedRune d = DecodeRune(inner);
      valid = static_cast<size_t>(d.size) == inner.size() && !(d.rune == kRuneError && d.size == 1);
    }
    // Otherwise the loop below decides: it turns bad bytes into U+FFFD and refuses a second
    // character between single quotes.
    if (valid) return std::string(inner);
  }
  std::string_view in = s.substr(1);
  std::string out;
  while (!in.empty() && in[0] != quote) {
    // UnquoteChar would copy a bare newline, so it is refused here.
    if (in[0] == '\n' || !UnquoteChar(&in, quote, &out)) return syntax;
    if (quote == '\'') break;  // a rune literal holds one character
  }
  // Exactly the closing quote must be left; this catches a missing one, text after it and a rune
  // literal that is too long.
  if (in.size() != 1 || in[0] != quote) return syntax;
  return out;
}

}  // namespace qv::base
