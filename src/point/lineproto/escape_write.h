#pragma once
// The escapers of escape.h as raw writers, for lines written into a buffer
// sized beforehand. Each writes s at out with a backslash before every byte
// its position escapes and returns the end of what it wrote. The caller
// gives it 2 * s.size() bytes of room: it may store into that room past the
// end it returns. Views of 16 bytes and more are scanned 16 bytes at a time
// and their plain runs copied whole; shorter ones go byte by byte without a
// branch per byte.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "point/lineproto/byte_scan.h"

namespace qv::point::lineproto::escape {

// 1 for each byte that takes a backslash.
template <char... Special>
inline constexpr std::array<uint8_t, 256> kBackslashBefore = [] {
  std::array<uint8_t, 256> table{};
  ((table[static_cast<unsigned char>(Special)] = 1), ...);
  return table;
}();

template <char... Special>
inline char* WriteEscaped(char* out, std::string_view s) {
  if (s.size() < 16) {
    for (char c : s) {
      *out = '\\';
      out += kBackslashBefore<Special...>[static_cast<unsigned char>(c)];
      *out++ = c;
    }
    return out;
  }
  size_t from = 0;
  for (;;) {
    const size_t hit = bytescan::FindAny<Special...>(s, from);
    std::memcpy(out, s.data() + from, hit - from);
    out += hit - from;
    if (hit >= s.size()) return out;
    *out++ = '\\';
    *out++ = s[hit];
    from = hit + 1;
  }
}

// The bytes each part of a line escapes, and its writer.
template <char... Special>
struct EscapeSet {
  static constexpr bool Has(char c) { return ((c == Special) || ...); }
  static char* Write(char* out, std::string_view s) { return WriteEscaped<Special...>(out, s); }
};
// Measurements: comma and space.
using MeasurementEscapes = EscapeSet<',', ' '>;
// Tag keys and values: comma, space and "=".
using TagEscapes = EscapeSet<',', ' ', '='>;
// Field keys: comma, double quote, space and "=".
using FieldKeyEscapes = EscapeSet<',', '"', ' ', '='>;
// String values, without their quotes: double quote and backslash.
using StringFieldEscapes = EscapeSet<'"', '\\'>;

inline char* WriteEscapedMeasurement(char* out, std::string_view s) {
  return MeasurementEscapes::Write(out, s);
}
inline char* WriteEscapedTag(char* out, std::string_view s) { return TagEscapes::Write(out, s); }
inline char* WriteEscapedFieldKey(char* out, std::string_view s) {
  return FieldKeyEscapes::Write(out, s);
}
inline char* WriteEscapedStringField(char* out, std::string_view s) {
  return StringFieldEscapes::Write(out, s);
}

}  // namespace qv::point::lineproto::escape
