#pragma once
// The points of remote-write series. Every sample of a series has the same
// measurement and key-value list apart from the field's value, so the list's
// shape is worked out once per series (SeriesShape), and the records of many
// points (content records and key-value entries) come from shared blocks of
// bounded size (PointArena) instead of one allocation each. Each point is
// exactly what NewPoint makes of the series' tags, set in order, and then the
// field (a tag of the field's key gives up its slot), under the caller's
// option record, checker included.
//
// A block lives while any of its points or entries does; blocks are bounded,
// so one point kept long keeps a few hundred others' records at most.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "web/body_budget.h"
#include "point/options.h"
#include "point/pb.h"
#include "point/point.h"

namespace qv::inputs::promremote {

// Key-values in list order, keys unique; views into the request and the
// converter's tag maps.
using TagList = std::vector<std::pair<std::string_view, std::string_view>>;

// The points' share of the body budget, held in pieces smaller than a share
// whose release trims the allocator (base/malloc_tuning.h): the points leave
// with the feed, so when the request gives their share back there is nothing
// freed for a trim to return, only the trim's walk of the heap to pay.
class PointsCharge {
 public:
  // Takes `bytes` more, waiting as the budget does; false when it is refused.
  bool Grow(size_t bytes);

 private:
  std::vector<web::BudgetHold> pieces_;
};

// Grow on `charge`; true without one.
bool Charge(PointsCharge* charge, size_t bytes);

class SeriesShape {
 public:
  // The views must outlive the shape.
  SeriesShape(std::string_view measurement, const TagList& tags, std::string_view field);

  // What `points` points of the shape take beyond their arena's blocks, near
  // enough for the body budget.
  size_t Bytes(size_t points) const;

 private:
  friend class PointArena;

  std::string_view measurement_;
  const TagList& tags_;
  std::string_view field_;
  size_t field_slot_;  // the field's index in the list
  size_t entries_;     // the list's length
  size_t text_bytes_;  // text stored outside the records, per point
};

class PointArena {
 public:
  // `points` is how many points the arena will make in all (blocks are sized
  // by it); with a charge, every block is charged to it before it is allocated.
  PointArena(size_t points, PointsCharge* charge) : left_(points), charge_(charge) {}

  // The next point of the shape, with the field's value; null when the
  // budget refuses a new block.
  point::PointRef Make(const SeriesShape& shape, double value, const point::Cfg& cfg);

 private:
  bool Refill(const SeriesShape& shape);

  size_t left_;  // points still to come, this one included
  PointsCharge* charge_;
  std::shared_ptr<point::PBPoint[]> records_;
  size_t records_free_ = 0, records_next_ = 0;
  std::shared_ptr<point::Field[]> entries_;
  size_t entries_free_ = 0, entries_next_ = 0;
};

}  // namespace qv::inputs::promremote
