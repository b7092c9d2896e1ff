#include "point/lineproto/field_store.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "point/lineproto/key_order.h"

namespace qv::point::lineproto {

absl::Status FieldStore::Decode(Point& p) {
  size_ = 0;
  copied_used_ = 0;
  lineproto::FieldIterator& it = p.FieldIterator();
  while (it.Next()) {
    std::string_view key = it.FieldKey();
    if (key.empty() || it.Type() == FieldType::None) continue;
    if (size_ == entries_.size()) entries_.emplace_back();
    Entry& e = entries_[size_];
    if (absl::Status s = it.Decode(&e.value); !s.ok()) {
      size_ = 0;
      return s;
    }
    if (it.FieldKeyCopied()) {
      if (copied_used_ == copied_keys_.size()) copied_keys_.emplace_back();
      std::string& copy = copied_keys_[copied_used_++];
      copy.assign(key);
      key = copy;
    }
    e.key = key;
    if (size_ == prefixes_.size()) prefixes_.emplace_back();
    prefixes_[size_] = KeyPrefix(key);
    ++size_;
  }
  SortKeepingLast();
  return absl::OkStatus();
}

const FieldValue* FieldStore::Find(std::string_view key) const {
  const Entry* e = std::lower_bound(begin(), end(), key,
                                    [](const Entry& a, std::string_view k) { return a.key < k; });
  return e != end() && e->key == key ? &e->value : nullptr;
}

void FieldStore::SortKeepingLast() {
  auto compare = [this](size_t a, size_t b) {
    return CompareKeys(prefixes_[a], entries_[a].key, prefixes_[b], entries_[b].key);
  };
  size_t first_out_of_order = 1;
  while (first_out_of_order < size_ && compare(first_out_of_order - 1, first_out_of_order) < 0) {
    ++first_out_of_order;
  }
  if (first_out_of_order >= size_) return;  // ascending without repeats, as most points come
  // The entries are sorted by index and then moved once each, into the
  // spare row, rather than swapped about.
  order_.resize(size_);
  std::iota(order_.begin(), order_.end(), 0u);
  auto by_key = [&compare](uint32_t a, uint32_t b) { return compare(a, b) < 0; };
  // A point has few fields: insertion sort is stable and needs no buffer.
  // The run found ascending above is already in place.
  constexpr size_t kInsertionSortMax = 32;
  if (size_ <= kInsertionSortMax) {
    for (size_t i = first_out_of_order; i < size_; ++i) {
      const uint32_t moving = order_[i];
      size_t j = i;
      for (; j > 0 && by_key(moving, order_[j - 1]); --j) order_[j] = order_[j - 1];
      order_[j] = moving;
    }
  } else {
    std::stable_sort(order_.begin(), order_.end(), by_key);
  }
  if (spare_.size() < size_) spare_.resize(size_);
  // Of a run of equal keys the last one, the one written last, stays.
  size_t kept = 0;
  for (size_t i = 0; i < size_; ++i) {
    if (i + 1 < size_ && compare(order_[i], order_[i + 1]) == 0) continue;
    spare_[kept++] = std::move(entries_[order_[i]]);
  }
  entries_.swap(spare_);
  size_ = kept;
}

}  // namespace qv::point::lineproto
