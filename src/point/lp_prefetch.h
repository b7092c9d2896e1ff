#pragma once
// Loading ahead of a walk that writes points' line-protocol text. A batch
// of points larger than the cache keeps each point's parts (the point, its
// record, the entry list, the entries, their long strings) in cold memory,
// one behind the other: written in turn, every point waits for each level
// in a row. Called before point i is written, this starts loading one level
// of each of the next few points, a deeper level for a nearer point, each
// level read from what the call before brought in, so that point i + 1
// finds all its parts cached. It reads nothing it does not need and changes
// nothing.

#include <cstddef>
#include <span>

#include "point/point.h"

namespace qv::point {

void PrefetchLineProtoAhead(std::span<const PointRef> pts, size_t i);

}  // namespace qv::point
