#pragma once
// The points of one remote-write series. Every sample of a series has the
// same measurement and key-value list apart from the field's value, so the
// list's shape is worked out once per series and the records of all its
// points (the content records and the key-value entries) are allocated in two
// blocks. Each point is exactly what NewPoint makes of the series' tags, set
// in order, and then the field (a tag of the field's key gives up its slot),
// under the caller's option record, checker included.
//
// A block lives while any of its points or entries does.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "point/options.h"
#include "point/pb.h"
#include "point/point.h"

namespace qv::inputs::promremote {

// Key-values in list order, keys unique; views into the request and the
// converter's tag maps.
using TagList = std::vector<std::pair<std::string_view, std::string_view>>;

class SeriesShape {
 public:
  SeriesShape(std::string_view measurement, const TagList& tags, std::string_view field);

  // What the points of `points` samples take in memory, near enough for the
  // body budget.
  size_t Bytes(size_t points) const;

 private:
  friend class SeriesBlock;

  std::string_view measurement_;
  const TagList& tags_;
  std::string_view field_;
  size_t field_slot_;  // the field's index in the list
  size_t entries_;     // the list's length
  size_t text_bytes_;  // text stored outside the records, per point
};

class SeriesBlock {
 public:
  // Room for `points` points of the shape; the shape must outlive the block's
  // use (not its points).
  SeriesBlock(const SeriesShape& shape, size_t points);

  // The next point, with the field's value; at most `points` of them.
  point::PointRef Make(double value, const point::Cfg& cfg);

 private:
  const SeriesShape& shape_;
  std::shared_ptr<point::PBPoint[]> records_;
  std::shared_ptr<point::Field[]> entries_;
  size_t next_ = 0;
};

}  // namespace qv::inputs::promremote
