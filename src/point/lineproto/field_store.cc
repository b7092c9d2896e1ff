#include "point/lineproto/field_store.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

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
  auto live = entries_.begin();
  auto stop = live + static_cast<ptrdiff_t>(size_);
  if (std::adjacent_find(live, stop,
                         [](const Entry& a, const Entry& b) { return a.key >= b.key; }) == stop) {
    return;  // already ascending without repeats, as most points come
  }
  // The entries are sorted by index and then moved once each, into the
  // spare row, rather than swapped about.
  order_.resize(size_);
  std::iota(order_.begin(), order_.end(), 0u);
  auto by_key = [this](uint32_t a, uint32_t b) { return entries_[a].key < entries_[b].key; };
  // A point has few fields: insertion sort is stable and needs no buffer.
  constexpr size_t kInsertionSortMax = 32;
  if (size_ <= kInsertionSortMax) {
    for (size_t i = 1; i < size_; ++i) {
      for (size_t j = i; j > 0 && by_key(order_[j], order_[j - 1]); --j) {
        std::swap(order_[j], order_[j - 1]);
      }
    }
  } else {
    std::stable_sort(order_.begin(), order_.end(), by_key);
  }
  if (spare_.size() < size_) spare_.resize(size_);
  // Of a run of equal keys the last one, the one written last, stays.
  size_t kept = 0;
  for (size_t i = 0; i < size_; ++i) {
    if (i + 1 < size_ && entries_[order_[i]].key == entries_[order_[i + 1]].key) continue;
    spare_[kept++] = std::move(entries_[order_[i]]);
  }
  entries_.swap(spare_);
  size_ = kept;
}

}  // namespace qv::point::lineproto
