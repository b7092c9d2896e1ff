/*
 * Decodes and encodes UTF-8 one rune at a time. DecodeRune picks the sequence length from the lead
 * byte, checks the second byte against the range that lead allows, then folds in six payload bits
 * per following byte. ValidUTF8 and ToValidUTF8 advance by the size it returns, which is at least
 * 1, so their loops end.
 */
#include "base/go_utf8.h"

namespace qv::base {
namespace {

// Valid ranges of the second byte for the lead bytes that narrow it
// (no overlongs, no surrogates, nothing above U+10FFFF).
bool SecondByteOk(uint8_t lead, uint8_t b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return b >= 0x80 && b <= 0xBF;
  }
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The first byte is read before any length check, so callers must not pass an empty view.
DecodedRune DecodeRune(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  const uint8_t lead = p[0];
  if (lead < 0x80) return {lead, 1};
  int size;
  char32_t r;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    r = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    r = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    r = lead & 0x07;
  } else {
    return {kRuneError, 1};
  }
  // The length test must come first: it covers p[1] here and the reads in the loop below. For E2
  // 82 AC, r goes from 0x2 to 0x82 to 0x20AC.
  if (n < static_cast<size_t>(size) || !SecondByteOk(lead, p[1])) return {kRuneError, 1};
  r = (r << 6) | (p[1] & 0x3F);
  for (int i = 2; i < size; ++i) {
    if (!IsContinuation(p[i])) return {kRuneError, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, size};
}

void AppendRune(std::string* out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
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

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s.front()) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(s);
    // A properly encoded U+FFFD also decodes to kRuneError, but with size 3, so the size is what
    // marks an invalid byte.
    if (r.rune == kRuneError && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // A cut sequence is replaced byte by byte: E2 82 at the end of the text gives two U+FFFD.
    DecodedRune r = DecodeRune(s);
    AppendRune(&out, r.rune);
    s.remove_prefix(r.size);
  }
  return out;
}

}  // namespace qv::base
