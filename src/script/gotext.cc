/*
 * Turns bytes into characters and characters into printable text. Quote and QuotePrefix step
 * through the input with DecodeRune, advancing by the width it returns, and AppendEscaped writes a
 * character as itself when IsPrint accepts it and as an escape otherwise. Bad UTF-8 does not stop
 * a walk, since a failed decode still has width 1.
 */
#include "script/gotext.h"

#include "absl/strings/str_format.h"
#include "re2/re2.h"

namespace qv::script {

DecodedRune DecodeRune(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  const size_t left = s.size() - i;
  // Gives the low six bits of continuation byte k, or -1 when the text ends before it or its top
  // bits are not 10.
  auto cont = [&](size_t k) -> int {
    if (k >= left) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80. C3 A9 gives (0x03
  // << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    const int c1 = cont(1);
    if (c1 >= 0) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      const char32_t r = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
      // Refuses surrogates and values that fit in fewer bytes: E0 80 AF comes to 0x2F and fails.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      const char32_t r = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  return {kRuneError, 1};
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsPrint(char32_t r) {
  if (r <= 0xFF) {
    return (r >= 0x20 && r <= 0x7E) || (r >= 0xA1 && r != 0xAD);
  }
  // Must precede AppendRune, which encodes what it is given without checking.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
  // Only messages quote characters beyond Latin-1, so borrowing the regular
  // expression engine's Unicode category tables costs nothing that matters.
  static const re2::RE2* const kGraphic = new re2::RE2("[\\pL\\pM\\pN\\pP\\pS]");
  std::string utf8;
  AppendRune(utf8, r);
  return re2::RE2::FullMatch(utf8, *kGraphic);
}

namespace {

void AppendEscaped(std::string& out, char32_t r, char quote) {
  // Tested before IsPrint, since the quote and the backslash are printable themselves.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += absl::StrFormat("\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += absl::StrFormat("\\u%04x", static_cast<unsigned>(r));
  } else {
    out += absl::StrFormat("\\U%08x", static_cast<unsigned>(r));
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s, i);
    // The width tells a failed decode from a real U+FFFD in the text, which takes three bytes and
    // is printed as itself.
    if (d.rune == kRuneError && d.width == 1) {
      out += absl::StrFormat("\\x%02x", static_cast<unsigned char>(s[i]));
    } else {
      AppendEscaped(out, d.rune, '"');
    }
    i += static_cast<size_t>(d.width);
  }
  out.push_back('"');
  return out;
}

std::string QuoteRune(char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  AppendEscaped(out, r, '\'');
  out.push_back('\'');
  return out;
}

std::string QuotePrefix(std::string_view s, size_t max_runes) {
  size_t i = 0;
  // Counts characters, not bytes, so the cut does not split one; an undecodable byte counts as
  // one.
  for (size_t n = 0; n < max_runes && i < s.size(); ++n) {
    i += static_cast<size_t>(DecodeRune(s, i).width);
  }
  return Quote(s.substr(0, i));
}

std::string FormatUnicode(char32_t r) {
  std::string out = absl::StrFormat("U+%04X", static_cast<unsigned>(r));
  if (IsPrint(r)) {
    out += " '";
    AppendRune(out, r);
    out.push_back('\'');
  }
  return out;
}

}  // namespace qv::script
