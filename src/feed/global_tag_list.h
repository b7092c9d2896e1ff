#pragma once
// A list of global tags made ready to attach to batches of points, the way
// Point::CopyTags attaches them: a point keeps its own value for a key it has
// (tag or field), and gets a record of its own for every tag it lacks,
// appended in the list's order. The list is prepared once, when the tags
// change, so that telling which tags a point lacks costs one table lookup per
// entry of the point; the tag records of up to kPointsPerBlock points share
// one allocation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "point/kvs.h"

namespace qv::point {
class Point;
using PointRef = std::shared_ptr<Point>;
}  // namespace qv::point

namespace qv::feed {

class GlobalTagList {
 public:
  GlobalTagList() = default;
  // The tags' keys must be unique (they come from a map).
  explicit GlobalTagList(point::KVs tags);

  const point::KVs& Tags() const { return tags_; }

  // Null points are skipped.
  void AttachTo(std::vector<point::PointRef>& pts) const;

 private:
  // Tags are looked up this many at a time, through one bit mask per point.
  static constexpr size_t kWindowTags = 64;
  // The tag records of this many points share one allocation: a point that
  // outlives its batch keeps at most this many points' tag copies alive.
  static constexpr size_t kPointsPerBlock = 64;

  // Up to kWindowTags tags: bit i stands for tags_[from + i].
  struct Window {
    size_t from = 0;
    size_t n = 0;
    std::string_view keys[kWindowTags];
    // By a key's signature: the tags whose keys have that signature.
    std::array<uint64_t, 256> bySignature{};
    // Bit min(length, 63) set for the lengths of the keys.
    uint64_t lengths = 0;

    uint64_t All() const { return n == kWindowTags ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }
    // The tags of the window the entries have no entry of.
    uint64_t Absent(const point::KVs& kvs) const;
  };

  void AttachWindow(const Window& w, std::vector<point::PointRef>& pts) const;

  point::KVs tags_;
  std::vector<Window> windows_;
};

}  // namespace qv::feed
