#pragma once
// The points of remote-write series. Every sample of a series has the same
// measurement and key-value list apart from the field's value, and the
// series of a batch repeat most labels of the series before them (the same
// target, job and family, and the same few values of a label), so a point
// takes over the tag records of the point made before it wherever its list
// holds the same key and value at the same place, and else the record of
// any point before it in the request that held the same key and value. A
// record is handed on only from a point the checker passed without a
// warning: a tag the checker repairs (key cut, adjusted or renamed, value
// adjusted or cut) gets a record of its own in every point,
// as repairing a shared one for one point would show in all of them, and
// whether the checker repairs a tag depends on its own key and value alone
// (what comes of the repair, a new key or the entry dropped, depends on the
// rest of the list). Past the checker nothing writes to a record another
// list holds: the feed adds records of its own, the script host replaces a
// held entry instead of rewriting it, list edits change only the list.
//
// Each point is exactly what NewPoint makes of the series' tags, set in
// order, and then the field (a tag of the field's key gives up its slot),
// under the caller's option record, checker included. The records a point
// makes (the point, its content record, new key-value entries) come from
// shared blocks of bounded size instead of one allocation each; a block lives
// while any of its points or entries does, so one point kept long keeps a few
// hundred others' records at most (a shared tag record keeps its own block).
// The check is told what the list is known to be: keys unique (as TagList
// promises), the handed-on records passing, and the name and the field key
// passing where a point passed unwarned with them before (whether the
// checker repairs a name or a field's key depends on that text alone; a
// field's value it takes as it stands when finite), so it tests only what is
// new to the point.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "point/options.h"
#include "point/pb.h"
#include "point/point.h"
#include "web/body_budget.h"

namespace qv::inputs::promremote {

// Key-values in list order, keys unique; views into the request and the
// converter's tag maps.
using TagList = std::vector<std::pair<std::string_view, std::string_view>>;

// Whether the first and the last words of two texts of `n` bytes, n at least
// a word, agree: for n up to two words that is the whole text.
template <typename Word>
bool SameEnds(const char* a, const char* b, size_t n) {
  Word head_a, head_b, tail_a, tail_b;
  std::memcpy(&head_a, a, sizeof(Word));
  std::memcpy(&head_b, b, sizeof(Word));
  std::memcpy(&tail_a, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&tail_b, b + n - sizeof(Word), sizeof(Word));
  return head_a == head_b && tail_a == tail_b;
}

// Equality of two texts of `n` bytes, n at least one, whose first bytes
// agree: up to 16 bytes in two words, no call into memcmp.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n < 4) return a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
  if (n < 8) return SameEnds<uint32_t>(a, b, n);
  if (n <= 16) return SameEnds<uint64_t>(a, b, n);
  return std::memcmp(a, b, n) == 0;
}

// Equality of the short texts of labels: most texts compared differ in
// length or in their first byte, and those that do not are mostly equal and
// short enough for SameBytes.
inline bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         (a.empty() || (a[0] == b[0] && SameBytes(a.data(), b.data(), a.size())));
}

// A bit of a key's length and first byte. A list's keys set bits of a mask:
// a key whose bit the mask lacks is not in the list, and needs no search.
inline uint64_t KeyBit(std::string_view key) {
  const size_t first = key.empty() ? 0 : static_cast<uint8_t>(key[0]);
  return uint64_t{1} << ((key.size() * 7 + first) & 63);
}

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

// The points of one request, series by series. With a charge, what they take
// is charged to it before it is allocated; a refused charge fails the call.
class SeriesPoints {
 public:
  // `points` is how many points will be made in all (blocks are sized by
  // it); `cfg` is the option record of every point and outlives this.
  SeriesPoints(const point::Cfg& cfg, size_t points, PointsCharge* charge)
      : cfg_(cfg), left_(points), charge_(charge) {}

  // Starts a series of `points` points; `key_bits` has the KeyBit of each of
  // the tags' keys. The measurement must hold until the series' last point
  // is made, the tags and the field until this is destroyed. False when the
  // budget refuses.
  bool StartSeries(std::string_view measurement, const TagList& tags, uint64_t key_bits,
                   std::string_view field, size_t points);

  // The series' next point, with the field's value; null when the budget
  // refuses a new block.
  point::PointRef Make(double value);

 private:
  // A place of the list and the tag record its points take: a kept record
  // (one a point the checker passed unwarned holds), by its index in kept_,
  // or else a record of each point's own (`made` holds the last one) until a
  // point passes.
  static constexpr size_t kNotKept = SIZE_MAX;
  struct Slot {
    std::string_view key, value;  // what the record is made of
    size_t kept = kNotKept;
    point::FieldRef made;
  };

  bool Refill(size_t owned);
  // The place of a field key in passed_fields_, of a tag in kept_places_.
  size_t FieldPlace(std::string_view field) const;
  size_t TagPlace(std::string_view key, std::string_view value) const;

  const point::Cfg& cfg_;
  size_t left_;  // points still to come, this one included
  PointsCharge* charge_;

  // The current series.
  std::string_view measurement_, field_;
  size_t entries_ = 0, field_slot_ = 0;
  std::vector<Slot> slots_;
  size_t fresh_ = 0;  // tag slots not kept: each point makes records for them
  bool name_passes_ = false, field_passes_ = false;  // as a point passed them unwarned

  // The tag records points passed unwarned, and their indexes by key and
  // value: a series takes them over wherever its list holds the same tag.
  std::vector<point::FieldRef> kept_;
  using TagText = std::pair<std::string_view, std::string_view>;
  // Label texts are short: those of up to 16 bytes are hashed from two words
  // that cover them, longer ones in full.
  struct TagTextHash {
    size_t operator()(const TagText& t) const;
  };
  struct TagTextEq {
    bool operator()(const TagText& a, const TagText& b) const {
      return SameText(a.first, b.first) && SameText(a.second, b.second);
    }
  };
  absl::flat_hash_map<TagText, size_t, TagTextHash, TagTextEq> passed_;
  // Entries of passed_ at a place their text picks (a later one takes the
  // place over), looked at before it: a tag met again is mostly found there.
  struct KeptPlace {
    TagText text;
    size_t kept = kNotKept;
  };
  std::vector<KeptPlace> kept_places_;
  int tag_shift_ = 0;
  // The measurement of the last point passed unwarned, and field keys of
  // points passed unwarned, each at a place its text picks (a later one
  // takes the place over): a key met again is mostly found there.
  std::string passed_name_;
  bool has_passed_name_ = false;
  std::vector<std::string_view> passed_fields_;
  int field_shift_ = 0;  // a field's place: the top bits of its text's mix

  // The points and their content records, block for block.
  std::shared_ptr<point::PBPoint[]> records_;
  std::shared_ptr<std::vector<point::Point>> points_;  // reserved to the block's count
  size_t records_free_ = 0, records_next_ = 0;
  std::shared_ptr<point::Field[]> owned_;
  size_t owned_free_ = 0, owned_next_ = 0;
};

}  // namespace qv::inputs::promremote
