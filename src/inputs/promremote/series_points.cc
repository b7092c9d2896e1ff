#include "inputs/promremote/series_points.h"

#include <string>

namespace qv::inputs::promremote {
namespace {

// Texts up to this length live inside the string object itself.
constexpr size_t kInlineText = std::string().capacity();

size_t HeapText(std::string_view s) { return s.size() > kInlineText ? s.size() + 1 : 0; }

// The allocator's own bookkeeping of one block.
constexpr size_t kBlockOverhead = 32;

}  // namespace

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
  // Per point: its record, the point around it (with its control block), the
  // list's references and the entries themselves.
  const size_t per_point = sizeof(point::PBPoint) + sizeof(point::Point) + kBlockOverhead +
                           entries_ * (sizeof(point::FieldRef) + sizeof(point::Field)) +
                           kBlockOverhead + text_bytes_;
  return points * per_point + 2 * kBlockOverhead;
}

SeriesBlock::SeriesBlock(const SeriesShape& shape, size_t points)
    : shape_(shape),
      records_(std::make_shared<point::PBPoint[]>(points)),
      entries_(std::make_shared<point::Field[]>(points * shape.entries_)) {}

point::PointRef SeriesBlock::Make(double value, const point::Cfg& cfg) {
  const size_t n = shape_.entries_;
  point::Field* entries = &entries_[next_ * n];
  point::PBPointRef record(records_, &records_[next_]);
  ++next_;
  record->name.assign(shape_.measurement_);
  point::KVs::Vec& list = record->fields.vec();
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    point::Field& f = entries[i];
    if (i == shape_.field_slot_) {
      f.key.assign(shape_.field_);
      f.val.emplace<point::kValF>(value);
    } else {
      const auto& [k, v] = shape_.tags_[i];
      f.key.assign(k);
      f.val.emplace<point::kValS>(v);
      f.is_tag = true;
    }
    list.emplace_back(entries_, &f);
  }
  return point::NewPoint(std::move(record), cfg);
}

}  // namespace qv::inputs::promremote
