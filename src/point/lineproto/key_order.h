#pragma once
// Bytewise key order at the cost of one integer compare for most pairs: the
// first eight bytes of a key, zero-padded, read as a big-endian number order
// keys as their bytes do wherever two numbers differ; only keys whose numbers
// tie are compared in full. Used to sort tag keys and field keys.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv::point::lineproto {

inline uint64_t KeyPrefix(std::string_view key) {
  uint64_t v = 0;
  if (key.size() >= sizeof v) {
    std::memcpy(&v, key.data(), sizeof v);  // one load, where a copy of any length is a call
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  for (size_t i = 0; i < key.size(); ++i) {
    v |= uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  }
  return v;
}

// KeyPrefix of a key whose buffer can be read up to readable_end: a short
// key followed by bytes of its buffer is read with one load, the bytes past
// it cleared.
inline uint64_t KeyPrefix(std::string_view key, const char* readable_end) {
  constexpr size_t kWord = sizeof(uint64_t);
  if (key.empty() || key.size() >= kWord ||
      readable_end - key.data() < static_cast<ptrdiff_t>(kWord)) {
    return KeyPrefix(key);
  }
  uint64_t v;
  std::memcpy(&v, key.data(), sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v & ~(~uint64_t{0} >> (8 * key.size()));
}

// Negative, zero or positive as a sorts before, with or after b; pa and pb
// are their KeyPrefix.
inline int CompareKeys(uint64_t pa, std::string_view a, uint64_t pb, std::string_view b) {
  if (pa != pb) return pa < pb ? -1 : 1;
  return a.compare(b);
}

// a < b bytewise, most pairs told apart by their first bytes without a call.
inline bool KeyBelow(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

}  // namespace qv::point::lineproto
