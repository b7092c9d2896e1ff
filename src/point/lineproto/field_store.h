#pragma once
// The decoded fields of one point at a time, in storage kept from point to
// point, so that a request decodes all its points through one store without
// an allocation per field. A store holds what Point::Fields() holds (keys in
// ascending bytewise order, the later field of a key winning, kind None and
// empty keys left out) as key views and typed values. Used by one thread at
// a time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "point/lineproto/field_iterator.h"
#include "point/lineproto/fields.h"
#include "point/lineproto/key_order.h"
#include "point/lineproto/point.h"

namespace qv::point::lineproto {

class FieldStore {
 public:
  struct Entry {
    std::string_view key;
    FieldValue value;
  };

  // Decodes p's fields in place of the store's; on an error, Fields()'s, the
  // store is left empty. Keys refer into p's field section (or, for keys that
  // held escapes, into the store) and stay valid until the next Decode.
  absl::Status Decode(Point& p);
  // The same for the fields of a section as its scan found them, in text
  // order, keys as read (no escapes to undo); keys refer into the section.
  absl::Status Decode(std::string_view section, std::span<const ScannedField> fields);

  const Entry* begin() const { return entries_.data(); }
  const Entry* end() const { return entries_.data() + size_; }
  // The values may be moved out; the next Decode fills them again.
  Entry* begin() { return entries_.data(); }
  Entry* end() { return entries_.data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The value of that key, or null.
  const FieldValue* Find(std::string_view key) const;

 private:
  // A field as the iterator read it, before its value is converted.
  struct Read {
    std::string_view key;
    std::string_view raw;
    FieldType type;
    uint64_t prefix;  // KeyPrefix of the key
  };
  // Converts reads_ into the entries.
  absl::Status DecodeReads();
  // A read's place in key order: the KeyPrefix of its key and its index.
  struct Slot {
    uint64_t prefix;
    uint32_t read;
  };

  // order_ as the reads sorted stably by key; true when it is known to hold
  // no equal keys (it was carried over, or the keys came strictly ascending).
  bool SortReads();
  // Whether the order of the last point's reads, which points of one source
  // mostly share, puts this point's reads in strictly ascending key order
  // (so no equal keys, and stability does not matter); it is then kept.
  bool ReuseOrder();
  // CompareKeys of the two reads' keys.
  int Compare(const Slot& a, const Slot& b) const {
    return CompareKeys(a.prefix, reads_[a.read].key, b.prefix, reads_[b.read].key);
  }
  // The first conversion error in text order.
  absl::Status FirstError();

  FieldIterator it_;            // walks each point's section
  std::vector<Read> reads_;     // this point's fields in text order
  std::vector<Slot> order_;     // the reads in key order
  std::vector<Entry> entries_;  // the first size_ are live, the rest keep their memory
  size_t size_ = 0;
  FieldValue scratch_;                   // where values that a later field replaces are converted
  std::deque<std::string> copied_keys_;  // the first copied_used_ are live
  size_t copied_used_ = 0;
};

}  // namespace qv::point::lineproto
