#include "feed/global_tag_list.h"

#include <algorithm>
#include <memory>
#include <string>

#include "feed/prefetch.h"
#include "point/point.h"

namespace qv::feed {
namespace {

// A cheap digest of a key (its length, first and last byte): keys of
// different signatures differ, so most of a point's entries are told apart
// from every global tag without comparing text.
uint8_t Signature(std::string_view key) {
  if (key.empty()) return 0;
  const uint32_t mix = static_cast<uint32_t>(key.size()) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(key.front())) << 8 |
                       static_cast<uint8_t>(key.back());
  return static_cast<uint8_t>((mix * 0x9E3779B1u) >> 24);
}

// Bit min(length, 63): keys of lengths no global tag has are passed over
// without a look at their text.
uint64_t LengthBit(size_t length) { return uint64_t{1} << std::min<size_t>(length, 63); }

}  // namespace

GlobalTagList::GlobalTagList(point::KVs tags) : tags_(std::move(tags)) {
  for (size_t from = 0; from < tags_.Len(); from += kWindowTags) {
    Window& w = windows_.emplace_back();
    w.from = from;
    w.n = std::min(kWindowTags, tags_.Len() - from);
    for (size_t i = 0; i < w.n; ++i) {
      w.keys[i] = tags_[from + i]->key;
      w.bySignature[Signature(w.keys[i])] |= uint64_t{1} << i;
      w.lengths |= LengthBit(w.keys[i].size());
    }
  }
}

// One pass over the entries; the keys are unique, so an entry matches at
// most one of them.
uint64_t GlobalTagList::Window::Absent(const point::KVs& kvs) const {
  uint64_t absent = All();
  for (const point::FieldRef& f : kvs) {
    if (f == nullptr) continue;
    const std::string& key = f->key;
    if ((lengths & LengthBit(key.size())) == 0) continue;
    for (uint64_t m = bySignature[Signature(key)] & absent; m != 0; m &= m - 1) {
      const int i = __builtin_ctzll(m);
      if (keys[i] == key) {
        absent &= ~(uint64_t{1} << i);
        if (absent == 0) return 0;
        break;
      }
    }
  }
  return absent;
}

void GlobalTagList::AttachTo(std::vector<point::PointRef>& pts) const {
  // The keys are unique, so the tags of one window never match the records
  // an earlier window added.
  for (const Window& w : windows_) AttachWindow(w, pts);
}

void GlobalTagList::AttachWindow(const Window& w, std::vector<point::PointRef>& pts) const {
  uint64_t absent[kPointsPerBlock];
  uint8_t count[kPointsPerBlock];
  for (size_t first = 0; first < pts.size(); first += kPointsPerBlock) {
    const size_t last = std::min(pts.size(), first + kPointsPerBlock);
    size_t missing = 0;
    for (size_t p = first; p < last; ++p) {
      PrefetchAhead(pts, p);
      const point::Point* pt = pts[p].get();
      const uint64_t mask = pt == nullptr ? 0 : w.Absent(pt->KVs());
      absent[p - first] = mask;
      count[p - first] = static_cast<uint8_t>(std::popcount(mask));
      missing += count[p - first];
    }
    if (missing == 0) continue;
    auto block = std::make_shared<std::vector<point::Field>>();
    block->reserve(missing);  // no reallocation: the references below stay valid
    for (size_t p = first; p < last; ++p) {
      const uint64_t mask = absent[p - first];
      if (mask == 0) continue;
      point::KVs& kvs = pts[p]->KVs();
      kvs.reserve(kvs.Len() + count[p - first]);
      for (uint64_t m = mask; m != 0; m &= m - 1) {
        block->push_back(*tags_[w.from + static_cast<size_t>(__builtin_ctzll(m))]);
        kvs.push_back(point::FieldRef(block, &block->back()));
      }
    }
  }
}

}  // namespace qv::feed
