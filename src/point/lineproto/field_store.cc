/*
 * Decodes a point's fields in two stages. Both Decode overloads first gather the fields in text
 * order as unconverted views, then DecodeReads sorts small index slots instead of the reads and
 * converts each value in key order. The slot order outlives the call, as the next point tries it
 * before sorting. Entry keys are views, so the section must outlive their use.
 */
#include "point/lineproto/field_store.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "point/lineproto/key_order.h"

namespace qv::point::lineproto {

absl::Status FieldStore::Decode(Point& p) {
  size_ = 0;
  copied_used_ = 0;
  reads_.clear();
  FieldIterator& it = it_;
  const std::string_view section = p.FieldsText();
  it.Reset(section);
  while (it.Next()) {
    std::string_view key = it.FieldKey();
    if (key.empty() || it.Type() == FieldType::None) continue;
    uint64_t prefix;
    if (it.FieldKeyCopied()) {
      // A deque, since growing it leaves earlier strings in place; views of them are already held
      // in reads_.
      if (copied_used_ == copied_keys_.size()) copied_keys_.emplace_back();
      std::string& copy = copied_keys_[copied_used_++];
      copy.assign(key);
      key = copy;
      prefix = KeyPrefix(key);
    } else {
      prefix = KeyPrefix(key, section.data() + section.size());
    }
    reads_.push_back(Read{key, it.RawValue(), it.Type(), prefix});
  }
  return DecodeReads();
}

absl::Status FieldStore::Decode(std::string_view section, std::span<const ScannedField> fields) {
  size_ = 0;
  copied_used_ = 0;
  reads_.clear();
  const char* readable_end = section.data() + section.size();
  for (const ScannedField& f : fields) {
    if (f.key.empty() || f.type == FieldType::None) continue;
    reads_.push_back(Read{f.key, f.raw, f.type, KeyPrefix(f.key, readable_end)});
  }
  return DecodeReads();
}

absl::Status FieldStore::DecodeReads() {
  const bool distinct = SortReads();
  // Values are converted in key order straight into their entries; of a run
  // of equal keys the last one, the one written last, stays, and the others
  // are converted only to see that they would.
  const size_t n = order_.size();
  for (size_t k = 0; k < n; ++k) {
    const Read& r = reads_[order_[k].read];
    // With f=1i,f="x",e=2,f=3i the slots run 2, 0, 1, 3: reads 0 and 1 convert into scratch_, and
    // read 3 becomes the entry for f.
    const bool replaced = !distinct && k + 1 < n && Compare(order_[k], order_[k + 1]) == 0;
    if (!replaced && size_ == entries_.size()) entries_.emplace_back();
    FieldValue* out = replaced ? &scratch_ : &entries_[size_].value;
    if (!FieldIterator::DecodeValue(r.key, r.type, r.raw, out).ok()) {
      size_ = 0;
      // Key order may meet a different failure first: if both values in b=..,a=.. are bad, a fails
      // here but b's error is returned.
      return FirstError();
    }
    if (!replaced) entries_[size_++].key = r.key;
  }
  return absl::OkStatus();
}

absl::Status FieldStore::FirstError() {
  for (const Read& r : reads_) {
    if (absl::Status s = FieldIterator::DecodeValue(r.key, r.type, r.raw, &scratch_); !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

const FieldValue* FieldStore::Find(std::string_view key) const {
  const Entry* e = std::lower_bound(begin(), end(), key,
                                    [](const Entry& a, std::string_view k) { return a.key < k; });
  return e != end() && e->key == key ? &e->value : nullptr;
}

bool FieldStore::ReuseOrder() {
  const size_t n = reads_.size();
  if (order_.size() != n || n < 2) return false;
  // Equal counts mean the old slots still index each read exactly once; only their prefixes are
  // stale. After b=1,a=2 the order 1, 0 also fits d=1,c=2.
  for (Slot& slot : order_) slot.prefix = reads_[slot.read].prefix;
  for (size_t i = 1; i < n; ++i) {
    if (Compare(order_[i - 1], order_[i]) >= 0) return false;
  }
  return true;
}

bool FieldStore::SortReads() {
  if (ReuseOrder()) return true;
  const size_t n = reads_.size();
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    order_[i] = Slot{reads_[i].prefix, static_cast<uint32_t>(i)};
  }
  auto less = [this](const Slot& a, const Slot& b) { return Compare(a, b) < 0; };
  // Most points come sorted: the ascending run at the start is in place.
  size_t sorted = 1;
  while (sorted < n && less(order_[sorted - 1], order_[sorted])) ++sorted;
  // Zero or one read also ends here. The strict comparison stops the run at equal keys, so true
  // rules out duplicates.
  if (sorted >= n) return true;
  // A point has few fields: insertion sort is stable and needs no buffer.
  constexpr size_t kInsertionSortMax = 32;
  if (n > kInsertionSortMax) {
    std::stable_sort(order_.begin(), order_.end(), less);
    return false;
  }
  for (size_t i = sorted; i < n; ++i) {
    const Slot moving = order_[i];
    size_t j = i;
    // Strict less keeps a later read behind an earlier one of the same key, which DecodeReads
    // relies on to let the last win.
    for (; j > 0 && less(moving, order_[j - 1]); --j) order_[j] = order_[j - 1];
    order_[j] = moving;
  }
  return false;
}

}  // namespace qv::point::lineproto
