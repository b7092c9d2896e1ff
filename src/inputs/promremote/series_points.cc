#include "inputs/promremote/series_points.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "absl/hash/hash.h"
#include "base/malloc_tuning.h"
#include "point/checker.h"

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
constexpr size_t kOwnedPerBlock = 256;
// Places for passed field keys and kept tags: about one per point, and
// several for each of the metric names and tags of a large request, so that
// few share a place.
constexpr size_t kPlacesMin = 16, kFieldPlacesMax = 2048, kTagPlacesMax = 1024;

template <typename Word>
Word Load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof(Word));
  return w;
}

// A text of up to 16 bytes as its first and its last word, which together
// hold all of its bytes: texts of one length differ in them if at all.
// Inlined: a call costs about as much as the loads.
[[gnu::always_inline]] inline std::pair<uint64_t, uint64_t> Ends(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 8) return {Load<uint64_t>(p), Load<uint64_t>(p + n - 8)};
  if (n >= 4) return {Load<uint32_t>(p), Load<uint32_t>(p + n - 4)};
  if (n == 0) return {0, 0};
  return {static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[n / 2]) << 8 |
              static_cast<uint8_t>(p[n - 1]) << 16,
          0};
}

// A mix of a text's ends and length whose top bits depend on every bit of
// them: the top bits of a product depend on every bit below them.
[[gnu::always_inline]] inline uint64_t Mix(std::string_view s, uint64_t seed) {
  const auto [head, tail] = Ends(s);
  uint64_t mixed = (head ^ std::rotl(tail, 32) ^ s.size() ^ seed) * 0x9e3779b97f4a7c15;
  mixed ^= mixed >> 32;
  return mixed * 0xc2b2ae3d27d4eb4f;
}

// How many places a request of `points` points gets, and the shift that
// takes a mix's top bits for one.
size_t PlacesFor(size_t points, size_t most, int* shift) {
  const size_t places = std::bit_ceil(std::clamp(points, kPlacesMin, most));
  *shift = 64 - std::countr_zero(places);
  return places;
}

}  // namespace

size_t SeriesPoints::TagTextHash::operator()(const TagText& t) const {
  const auto& [key, value] = t;
  if (key.size() > 16 || value.size() > 16) return absl::HashOf(key, value);
  return absl::HashOf(Ends(key), Ends(value), key.size(), value.size());
}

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

size_t SeriesPoints::FieldPlace(std::string_view field) const {
  return static_cast<size_t>(Mix(field, 0) >> field_shift_);
}

size_t SeriesPoints::TagPlace(std::string_view key, std::string_view value) const {
  return static_cast<size_t>(Mix(value, Mix(key, 0)) >> tag_shift_);
}

bool SeriesPoints::StartSeries(std::string_view measurement, const TagList& tags, uint64_t key_bits,
                               std::string_view field, size_t points) {
  if (passed_fields_.empty()) {
    const size_t field_places = PlacesFor(left_, kFieldPlacesMax, &field_shift_);
    const size_t tag_places = PlacesFor(left_, kTagPlacesMax, &tag_shift_);
    if (!Charge(charge_, field_places * sizeof(std::string_view) + tag_places * sizeof(KeptPlace) +
                             2 * kAllocOverhead)) {
      return false;
    }
    passed_fields_.resize(field_places);
    kept_places_.resize(tag_places);
  }
  measurement_ = measurement;
  field_ = field;
  name_passes_ = has_passed_name_ && SameText(measurement, passed_name_);
  // An empty key is never kept: every place starts out empty.
  field_passes_ = !field.empty() && SameText(passed_fields_[FieldPlace(field)], field);
  field_slot_ = tags.size();
  // A key whose bit the mask lacks is none of the tags'.
  if ((key_bits & KeyBit(field)) != 0) {
    for (size_t i = 0; i < tags.size(); ++i) {
      if (SameText(tags[i].first, field)) {
        field_slot_ = i;
        break;
      }
    }
  }
  entries_ = tags.size() + (field_slot_ == tags.size() ? 1 : 0);
  // The list's keys are unique; the field differs from every tag but the
  // one whose slot it takes, and that one's key is the field's.
  if (slots_.size() < entries_) slots_.resize(entries_);
  fresh_ = 0;
  // Beyond the blocks: the content record's texts, the list of references
  // and the texts of the tag records the points make.
  size_t per_point = HeapText(measurement) + HeapText(field);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i == field_slot_) continue;
    const auto& [k, v] = tags[i];
    Slot& s = slots_[i];
    if (s.kept != kNotKept && SameText(s.key, k) && SameText(s.value, v)) continue;
    s.key = k;
    s.value = v;
    KeptPlace& place = kept_places_[TagPlace(k, v)];
    if (place.kept != kNotKept && TagTextEq()(place.text, TagText{k, v})) {
      s.kept = place.kept;
      continue;
    }
    if (auto it = passed_.find(TagText{k, v}); it != passed_.end()) {
      s.kept = it->second;
      place = {it->first, it->second};
      continue;
    }
    s.kept = kNotKept;
    ++fresh_;
    per_point += HeapText(k) + HeapText(v);
  }
  per_point += entries_ * sizeof(point::FieldRef) + kAllocOverhead;
  return Charge(charge_, points * per_point);
}

bool SeriesPoints::Refill(size_t owned) {
  if (records_free_ == 0) {
    const size_t count = std::clamp<size_t>(left_, 1, kRecordsPerBlock);
    if (!Charge(charge_, count * (sizeof(point::PBPoint) + sizeof(point::Point)) +
                             sizeof(std::vector<point::Point>) + 3 * kAllocOverhead)) {
      return false;
    }
    records_ = std::make_shared_for_overwrite<point::PBPoint[]>(count);
    points_ = std::make_shared<std::vector<point::Point>>();
    points_->reserve(count);
    records_free_ = count;
    records_next_ = 0;
  }
  if (owned_free_ < owned) {
    const size_t count = std::max(owned, std::min(left_ * owned, kOwnedPerBlock));
    if (!Charge(charge_, count * sizeof(point::Field) + kAllocOverhead)) return false;
    owned_ = std::make_shared_for_overwrite<point::Field[]>(count);
    owned_free_ = count;
    owned_next_ = 0;
  }
  return true;
}

point::PointRef SeriesPoints::Make(double value) {
  const size_t owned = fresh_ + 1;
  if (!Refill(owned)) return nullptr;
  point::PBPointRef record(records_, &records_[records_next_++]);
  --records_free_;
  point::Field* next = &owned_[owned_next_];
  owned_next_ += owned;
  owned_free_ -= owned;
  if (left_ > 0) --left_;

  record->name.assign(measurement_);
  point::KVs::Vec& list = record->fields.vec();
  list.reserve(entries_);
  // A kept record, the name and the field's key passed the check under
  // these options unwarned; a finite float value passes whatever the key.
  // Every entry but the field is a tag.
  point::KnownList known{
      .keys_unique = true, .name_passes = name_passes_, .tags = static_cast<int>(entries_ - 1)};
  for (size_t i = 0; i < entries_; ++i) {
    if (i == field_slot_) {
      point::Field& f = *next++;
      f.key.assign(field_);
      f.val.emplace<point::kValF>(value);
      list.emplace_back(owned_, &f);
      if (field_passes_ && std::isfinite(value) && i < point::KnownList::kEntries) {
        known.passing |= uint64_t{1} << i;
      }
      continue;
    }
    Slot& s = slots_[i];
    if (s.kept == kNotKept) {
      point::Field& f = *next++;
      f.key.assign(s.key);
      f.val.emplace<point::kValS>(s.value);
      f.is_tag = true;
      s.made = list.emplace_back(owned_, &f);
      continue;
    }
    if (i < point::KnownList::kEntries) known.passing |= uint64_t{1} << i;
    list.push_back(kept_[s.kept]);
  }
  point::Point& pt = points_->emplace_back(std::move(record));
  point::FinishPoint(pt, cfg_, known);
  // The checker warns of every repair it makes: without a warning, no
  // record of this point asked for one, so none will in any other list.
  const bool passed = pt.Warns().empty();
  if (passed && !name_passes_) {
    passed_name_.assign(measurement_);
    has_passed_name_ = name_passes_ = true;
  }
  if (passed && !field_passes_) {
    passed_fields_[FieldPlace(field_)] = field_;
    field_passes_ = true;
  }
  if (fresh_ > 0 && passed) {
    fresh_ = 0;
    for (size_t i = 0; i < entries_; ++i) {
      Slot& s = slots_[i];
      if (i == field_slot_ || s.kept != kNotKept) continue;
      const auto [it, added] = passed_.try_emplace(TagText{s.key, s.value}, kept_.size());
      if (added) kept_.push_back(s.made);
      s.kept = it->second;
      kept_places_[TagPlace(s.key, s.value)] = {it->first, it->second};
    }
  }
  return point::PointRef(points_, &pt);
}

}  // namespace qv::inputs::promremote
