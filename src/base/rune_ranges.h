#pragma once
// Sorted, non-overlapping ranges of code points, as the generated Unicode
// tables hold them, and the lookup of one code point in such a table.

#include <algorithm>
#include <iterator>
#include <span>

namespace qv::base {

struct RuneRange {
  char32_t lo, hi;  // inclusive
};

inline bool InRuneRanges(std::span<const RuneRange> ranges, char32_t r) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), r,
                             [](char32_t v, const RuneRange& range) { return v < range.lo; });
  return it != ranges.begin() && r <= std::prev(it)->hi;
}

}  // namespace qv::base
