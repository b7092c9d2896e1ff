/*
 * Maps letter case, tests runes against generated tables, and trims or counts by rune. MapRunes
 * and TrimRunes do the walking and take the rune mapping or test as a parameter, so the public
 * string functions built on them just supply a table lookup or a cutset search. The case rows must
 * be sorted by their first rune, since MapCase finds its row by binary search.
 */
#include "gotext/go_unicode.h"

#include <algorithm>
#include <iterator>

#include "base/go_utf8.h"
#include "base/rune_ranges.h"

namespace qv::gotext {

namespace {

// A run of runes from lo to hi, stride apart, that share one offset. With lo 0x100, hi 0x12E,
// stride 2 and delta 1, 0x102 maps to 0x103, while 0x101 falls between steps and stays.
struct CaseRow {
  char32_t lo, hi;
  int stride, delta;
};
constexpr CaseRow kLowerRows[] = {
#include "gotext/go_lower_table.inc"
};
constexpr CaseRow kUpperRows[] = {
#include "gotext/go_upper_table.inc"
};

constexpr base::RuneRange kHanRanges[] = {
#include "gotext/go_han_table.inc"
};
constexpr base::RuneRange kSpaceRanges[] = {
#include "gotext/go_space_table.inc"
};

template <size_t N>
char32_t MapCase(const CaseRow (&rows)[N], char32_t r) {
  // Finds the first row that starts after r, so with rows that do not overlap the one before it is
  // the sole candidate.
  auto it = std::upper_bound(std::begin(rows), std::end(rows), r,
                             [](char32_t v, const CaseRow& row) { return v < row.lo; });
  if (it == std::begin(rows)) return r;
  const CaseRow& row = *std::prev(it);
  if (r > row.hi || (r - row.lo) % row.stride != 0) return r;
  return static_cast<char32_t>(static_cast<int64_t>(r) + row.delta);
}

template <typename Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // The result is cut to one byte, so this path relies on map giving an ASCII result for ASCII
      // input.
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    base::DecodedRune d = base::DecodeRune(s.substr(i));
    base::AppendRune(&out, map(d.rune));
    i += d.size;
  }
  return out;
}

bool RuneIn(std::string_view set, char32_t r) {
  for (size_t i = 0; i < set.size();) {
    base::DecodedRune d = base::DecodeRune(set.substr(i));
    if (d.rune == r) return true;
    i += d.size;
  }
  return false;
}

// The last rune of a non-empty text and its size, decoded as a forward walk
// would decode it.
base::DecodedRune LastRune(std::string_view s) {
  size_t start = s.size() - 1;
  for (size_t back = 1; back < 4 && start > 0; ++back) {
    auto c = static_cast<unsigned char>(s[start]);
    if ((c & 0xC0) != 0x80) break;
    --start;
  }
  base::DecodedRune d = base::DecodeRune(s.substr(start));
  // Otherwise the bytes walked over are no single rune, as in "a\x80", and the last byte counts
  // alone.
  if (start + d.size == s.size()) return d;
  return {base::kRuneError, 1};
}

template <typename Pred>
std::string_view TrimRunes(std::string_view s, Pred drop) {
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRune(s);
    if (!drop(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    base::DecodedRune d = LastRune(s);
    if (!drop(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

}  // namespace

char32_t ToLowerRune(char32_t r) { return MapCase(kLowerRows, r); }
char32_t ToUpperRune(char32_t r) { return MapCase(kUpperRows, r); }
bool IsSpaceRune(char32_t r) { return base::InRuneRanges(kSpaceRanges, r); }
bool IsHanRune(char32_t r) { return base::InRuneRanges(kHanRanges, r); }

std::string ToLowerUTF8(std::string_view s) { return MapRunes(s, ToLowerRune); }
std::string ToUpperUTF8(std::string_view s) { return MapRunes(s, ToUpperRune); }

std::string_view TrimSpaceUTF8(std::string_view s) { return TrimRunes(s, IsSpaceRune); }

std::string_view TrimCutsetUTF8(std::string_view s, std::string_view cutset) {
  if (cutset.empty()) return s;
  return TrimRunes(s, [cutset](char32_t r) { return RuneIn(cutset, r); });
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // The body moves i by a rune's size while the loop header counts it.
  for (size_t i = 0; i < s.size(); ++n) i += base::DecodeRune(s.substr(i)).size;
  return n;
}

}  // namespace qv::gotext
