#include "inputs/promremote/series_points.h"

#include <algorithm>
#include <string>

#include "base/malloc_tuning.h"

namespace qv::inputs::promremote {
namespace {

// The bytes a text takes beyond its string object: none for texts short
// enough to live inside it (an empty string's capacity).
size_t HeapText(std::string_view s) {
  return s.size() > std::string().capacity() ? s.size() + 1 : 0;
}

// The allocator's own bookkeeping of one allocation.
constexpr size_t kAllocOverhead = 32;

// Block sizes: enough to spread an allocation over many points, few enough
// that a kept point holds little else.
constexpr size_t kRecordsPerBlock = 256;
constexpr size_t kEntriesPerBlock = 2048;

}  // namespace

bool PointsCharge::Grow(size_t bytes) {
  constexpr size_t kPiece = static_cast<size_t>(base::kTrimAfterBytes) - 1;
  while (bytes > 0) {
    if (pieces_.empty() || static_cast<size_t>(pieces_.back().bytes()) >= kPiece) {
      pieces_.emplace_back();
    }
    web::BudgetHold& piece = pieces_.back();
    const size_t take = std::min(bytes, kPiece - static_cast<size_t>(piece.bytes()));
    if (!piece.Grow(static_cast<int64_t>(take), web::kBodyBudgetWait)) return false;
    bytes -= take;
  }
  return true;
}

bool Charge(PointsCharge* charge, size_t bytes) { return charge == nullptr || charge->Grow(bytes); }

SeriesShape::SeriesShape(std::string_view measurement, const TagList& tags,
                         std::string_view field)
    : measurement_(measurement), tags_(tags), field_(field) {
  field_slot_ = tags.size();
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].first == field) {
      field_slot_ = i;
      break;
    }
  }
  entries_ = tags.size() + (field_slot_ == tags.size() ? 1 : 0);
  text_bytes_ = HeapText(measurement) + HeapText(field);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i != field_slot_) text_bytes_ += HeapText(tags[i].first) + HeapText(tags[i].second);
  }
}

size_t SeriesShape::Bytes(size_t points) const {
  // Per point: the point (with its control block), its list of references
  // and the texts too long to sit inside their strings.
  const size_t per_point = sizeof(point::Point) + kAllocOverhead +
                           entries_ * sizeof(point::FieldRef) + kAllocOverhead + text_bytes_;
  return points * per_point;
}

bool PointArena::Refill(const SeriesShape& shape) {
  const size_t n = shape.entries_;
  if (records_free_ == 0) {
    const size_t count = std::clamp<size_t>(left_, 1, kRecordsPerBlock);
    if (!Charge(charge_, count * sizeof(point::PBPoint) + kAllocOverhead)) return false;
    records_ = std::make_shared<point::PBPoint[]>(count);
    records_free_ = count;
    records_next_ = 0;
  }
  if (entries_free_ < n) {
    const size_t count = std::max(n, std::min(left_ * n, kEntriesPerBlock));
    if (!Charge(charge_, count * sizeof(point::Field) + kAllocOverhead)) return false;
    entries_ = std::make_shared<point::Field[]>(count);
    entries_free_ = count;
    entries_next_ = 0;
  }
  return true;
}

point::PointRef PointArena::Make(const SeriesShape& shape, double value, const point::Cfg& cfg) {
  if (!Refill(shape)) return nullptr;
  const size_t n = shape.entries_;
  point::PBPointRef record(records_, &records_[records_next_++]);
  --records_free_;
  point::Field* entries = &entries_[entries_next_];
  entries_next_ += n;
  entries_free_ -= n;
  if (left_ > 0) --left_;

  record->name.assign(shape.measurement_);
  point::KVs::Vec& list = record->fields.vec();
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    point::Field& f = entries[i];
    if (i == shape.field_slot_) {
      f.key.assign(shape.field_);
      f.val.emplace<point::kValF>(value);
    } else {
      const auto& [k, v] = shape.tags_[i];
      f.key.assign(k);
      f.val.emplace<point::kValS>(v);
      f.is_tag = true;
    }
    list.emplace_back(entries_, &f);
  }
  return point::NewPoint(std::move(record), cfg);
}

}  // namespace qv::inputs::promremote
