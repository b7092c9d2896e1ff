#pragma once
// Finding and counting bytes of a small set in a buffer, sixteen bytes at a
// time where the target has SSE2 and byte by byte elsewhere. The scanners of
// the parser and of the field reader spend most of their time passing over
// bytes that matter to none of them; these loops do that part.

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::point::lineproto::bytescan {

#if defined(__SSE2__)
// Bit k set when byte k of the 16 at p is one of Bytes.
template <char... Bytes>
inline uint32_t MatchMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hits = _mm_setzero_si128();
  ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(Bytes)))), ...);
  return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}
#endif

// Offset of the first byte at or after i that is one of Bytes; s.size() when
// there is none, and i itself when i lies past the end.
template <char... Bytes>
inline size_t FindAny(std::string_view s, size_t i) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (uint32_t m = MatchMask<Bytes...>(p + i)) return i + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i) {
    if (((p[i] == Bytes) || ...)) return i;
  }
  return i;
}

// Offset of the first byte at or after i that equals c; as FindAny.
inline size_t Find(std::string_view s, size_t i, char c) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)))) {
      return i + static_cast<size_t>(__builtin_ctz(m));
    }
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == c) return i;
  }
  return i;
}

// How many bytes of s equal c.
inline size_t Count(std::string_view s, char c) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // The bytes counted are sparse: clearing the lowest bit per hit costs
    // less than a popcount without the instruction.
    for (uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))); m != 0;
         m &= m - 1) {
      ++count;
    }
  }
#endif
  for (; i < n; ++i) count += p[i] == c;
  return count;
}

}  // namespace qv::point::lineproto::bytescan
