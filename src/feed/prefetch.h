#pragma once
// Starting the loads of points' entries ahead of a pass that looks up keys:
// each entry is a record of its own, and a lookup pass otherwise waits on
// them one after another.

#include <cstddef>
#include <vector>

#include "point/point.h"

namespace qv::feed {

// How many points ahead of a lookup pass their entries start loading.
inline constexpr size_t kPrefetchAhead = 2;

// Hints the point at pts[i + kPrefetchAhead], when there is one.
inline void PrefetchAhead(const std::vector<point::PointRef>& pts, size_t i) {
  if (i + kPrefetchAhead >= pts.size()) return;
  const point::PointRef& pt = pts[i + kPrefetchAhead];
  if (pt == nullptr) return;
  for (const point::FieldRef& f : pt->KVs()) __builtin_prefetch(f.get());
}

}  // namespace qv::feed
