#include "point/point_blocks.h"

#include <algorithm>

#include "point/checker.h"
#include "point/point.h"

namespace qv::point {

size_t PointBlocks::NextCount(size_t per_point, size_t cap) const {
  // Known: what is left, as far as a block goes; unknown: as many as were
  // made, so a body of a few points allocates for a few.
  const size_t points = std::clamp<size_t>(left_ > 0 ? left_ : made_, 1, kPointsPerBlock);
  return std::max(per_point, std::min(points * per_point, cap));
}

PBPointRef PointBlocks::NextRecord() {
  if (records_free_ == 0) {
    const size_t count = NextCount(1, kPointsPerBlock);
    records_ = std::make_shared_for_overwrite<PBPoint[]>(count);
    records_free_ = count;
    records_next_ = 0;
  }
  --records_free_;
  return PBPointRef(records_, &records_[records_next_++]);
}

FieldRecords PointBlocks::Fields(size_t fields, size_t tags) {
  pending_ = NextRecord();
  FieldRecords out{.kvs = pending_->fields, .fields = fields};
  const size_t n = fields + tags;
  if (n == 0) return out;
  if (fields_free_ < n) {
    const size_t count = NextCount(n, kFieldsPerBlock);
    fields_ = std::make_shared_for_overwrite<Field[]>(count);
    fields_free_ = count;
    fields_next_ = 0;
  }
  out.block = fields_;
  out.first = &fields_[fields_next_];
  fields_next_ += n;
  fields_free_ -= n;
  out.kvs.reserve(n);
  for (size_t i = 0; i < fields; ++i) out.kvs.push_back(FieldRef(fields_, out.first + i));
  return out;
}

PointRef PointBlocks::NewPoint(std::string_view name, KVs&& kvs, const Cfg& cfg) {
  PBPointRef record;
  if (pending_ != nullptr && &pending_->fields == &kvs) {
    record = std::move(pending_);
  } else {
    record = NextRecord();
    record->fields = std::move(kvs);
  }
  if (!points_ || points_->size() == points_->capacity()) {
    // A block of its own: the points hold the records' block, so one block
    // for both would hold itself.
    points_ = std::make_shared<std::vector<Point>>();
    points_->reserve(NextCount(1, kPointsPerBlock));
  }
  ++made_;
  if (left_ > 0) --left_;
  record->name.assign(name);
  Point& pt = points_->emplace_back(std::move(record));
  FinishPoint(pt, cfg, KnownList{});
  return PointRef(points_, &pt);
}

}  // namespace qv::point
