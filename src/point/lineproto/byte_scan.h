#pragma once
// Finding and counting bytes of a small set in a buffer, sixteen bytes at a
// time where the target has SSE2 and byte by byte elsewhere. The scanners of
// the parser and of the field reader spend most of their time passing over
// bytes that matter to none of them; these loops do that part.

#include <algorithm>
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

// Bit k set when byte k of the 16 at p equals c.
inline uint32_t EqualMask(const char* p, char c) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

// The first offset at or after i whose 16-byte mask bit is set, s.size()
// when none is, and i itself when i lies past the end. The last block of a
// view of 16 bytes or more is read once more, ending at the view's end, with
// the bytes before i masked off; shorter views are walked byte by byte.
template <typename Mask, typename Match>
inline size_t FindFirst(std::string_view s, size_t i, Mask mask, Match match) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      if (uint32_t m = mask(p + i)) return i + static_cast<size_t>(__builtin_ctz(m));
    }
    if (i >= n) return i;
    const size_t last = n - 16;
    const uint32_t m = mask(p + last) >> (i - last);
    return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : n;
  }
#else
  (void)mask;
#endif
  for (; i < n; ++i) {
    if (match(p[i])) return i;
  }
  return i;
}

// Offset of the first byte at or after i that is one of Bytes; as FindFirst.
template <char... Bytes>
inline size_t FindAny(std::string_view s, size_t i) {
#if defined(__SSE2__)
  auto mask = [](const char* p) { return MatchMask<Bytes...>(p); };
#else
  auto mask = [](const char*) { return 0u; };
#endif
  return FindFirst(s, i, mask, [](char c) { return ((c == Bytes) || ...); });
}

// Offset of the first byte at or after i that equals c; as FindFirst.
inline size_t Find(std::string_view s, size_t i, char c) {
#if defined(__SSE2__)
  auto mask = [c](const char* p) { return EqualMask(p, c); };
#else
  auto mask = [](const char*) { return 0u; };
#endif
  return FindFirst(s, i, mask, [c](char x) { return x == c; });
}

// How many bytes of s equal each byte of `wanted`, in one pass: counts[k]
// for wanted[k].
template <size_t N>
inline void CountEach(std::string_view s, const char (&wanted)[N], size_t (&counts)[N]) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  for (size_t& c : counts) c = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    // Each byte lane counts its own hits (a hit compares as -1 and is
    // subtracted) for at most 255 blocks, before a lane could wrap; the
    // lanes are then summed into the totals' two 64-bit halves at once.
    const __m128i zero = _mm_setzero_si128();
    __m128i totals[N];
    for (__m128i& t : totals) t = zero;
    while (i + 16 <= n) {
      const size_t blocks = std::min((n - i) / 16, size_t{255});
      __m128i lanes[N];
      for (__m128i& l : lanes) l = zero;
      for (size_t b = 0; b < blocks; ++b, i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        for (size_t k = 0; k < N; ++k) {
          lanes[k] = _mm_sub_epi8(lanes[k], _mm_cmpeq_epi8(v, _mm_set1_epi8(wanted[k])));
        }
      }
      for (size_t k = 0; k < N; ++k) {
        totals[k] = _mm_add_epi64(totals[k], _mm_sad_epu8(lanes[k], zero));
      }
    }
    for (size_t k = 0; k < N; ++k) {
      counts[k] = static_cast<size_t>(_mm_cvtsi128_si64(totals[k])) +
                  static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(totals[k], totals[k])));
    }
    // The last block read once more, ending at the view's end, with the
    // bytes counted already shifted out.
    if (i < n) {
      const size_t skip = i - (n - 16);
      for (size_t k = 0; k < N; ++k) {
        for (uint32_t m = EqualMask(p + n - 16, wanted[k]) >> skip; m != 0; m &= m - 1) ++counts[k];
      }
    }
    return;
  }
#endif
  for (; i < n; ++i) {
    for (size_t k = 0; k < N; ++k) counts[k] += p[i] == wanted[k];
  }
}

// How many bytes of s equal a (*na) and how many equal b (*nb), in one pass.
inline void CountTwo(std::string_view s, char a, char b, size_t* na, size_t* nb) {
  size_t counts[2];
  CountEach(s, {a, b}, counts);
  *na = counts[0];
  *nb = counts[1];
}

// How many bytes of s equal c.
inline size_t Count(std::string_view s, char c) {
  size_t count[1];
  CountEach(s, {c}, count);
  return count[0];
}

}  // namespace qv::point::lineproto::bytescan
