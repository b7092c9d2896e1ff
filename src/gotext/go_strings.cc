/*
 * Trims text at both ends by rune instead of by byte. GoTrimSpace and GoTrim each hand TrimFunc a
 * test for the runes to drop; it strips the front by decoding forward, then the back through
 * LastRune. The result is a view into the caller's text, so it must not be used after that text is
 * gone.
 */
#include "gotext/go_strings.h"

#include <functional>

#include "base/go_utf8.h"

namespace qv::gotext {
namespace gostrings {
namespace {

// The rune that ends s: its start offset and the decoded rune.
std::pair<size_t, char32_t> LastRune(std::string_view s) {
  // s must not be empty, or size() - 1 wraps around.
  size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  base::DecodedRune r = base::DecodeRune(s.substr(start));
  // If the decoded rune stops short of the end, the last byte is stray: for "a\x80" the walk
  // reaches a, whose size 1 is not 2, so 0x80 alone counts as U+FFFD.
  if (static_cast<size_t>(r.size) != s.size() - start) return {s.size() - 1, base::kRuneError};
  return {start, r.rune};
}

std::string_view TrimFunc(std::string_view s, const std::function<bool(char32_t)>& drop) {
  while (!s.empty()) {
    base::DecodedRune r = base::DecodeRune(s);
    if (!drop(r.rune)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    auto [start, rune] = LastRune(s);
    if (!drop(rune)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace
}  // namespace gostrings

bool GoIsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view GoTrimSpace(std::string_view s) { return gostrings::TrimFunc(s, GoIsSpace); }

std::string_view GoTrim(std::string_view s, std::string_view cutset) {
  if (s.empty() || cutset.empty()) return s;
  return gostrings::TrimFunc(s, [cutset](char32_t r) {
    for (size_t i = 0; i < cutset.size();) {
      base::DecodedRune c = base::DecodeRune(cutset.substr(i));
      if (c.rune == r) return true;
      i += c.size;
    }
    return false;
  });
}

}  // namespace qv::gotext
