#include "point/lp_prefetch.h"

#include <algorithm>

namespace qv::point {
namespace lpprefetch {
namespace {

void Touch(const void* p) { __builtin_prefetch(p, 0, 3); }

// The cache lines of n bytes from p; of long texts the first few, after
// which the copy's own sequential reads are prefetched by the hardware.
void TouchRange(const void* p, size_t n) {
  n = std::min<size_t>(n, 256);
  const char* c = static_cast<const char*>(p);
  for (size_t at = 0; at < n; at += 64) Touch(c + at);
  if (n != 0) Touch(c + n - 1);
}

const PBPoint* Record(std::span<const PointRef> pts, size_t k) {
  if (k >= pts.size() || !pts[k]) return nullptr;
  return pts[k]->PB().get();
}

}  // namespace
}  // namespace lpprefetch

void PrefetchLineProtoAhead(std::span<const PointRef> pts, size_t i) {
  using lpprefetch::Record;
  using lpprefetch::Touch;
  // Five levels, point i + 5 the shallowest.
  if (i + 5 < pts.size() && pts[i + 5]) Touch(pts[i + 5].get());
  if (const PBPoint* r = Record(pts, i + 4)) Touch(r);
  if (const PBPoint* r = Record(pts, i + 3)) {
    const auto& list = r->fields.vec();
    lpprefetch::TouchRange(list.data(), list.size() * sizeof(FieldRef));
  }
  if (const PBPoint* r = Record(pts, i + 2)) {
    for (const FieldRef& f : r->fields.vec()) {
      if (!f) continue;
      Touch(f.get());
      Touch(&f->is_tag);
    }
  }
  if (const PBPoint* r = Record(pts, i + 1)) {
    Touch(r->name.data());
    for (const FieldRef& f : r->fields.vec()) {
      if (!f) continue;
      if (const auto* s = std::get_if<kValS>(&f->val)) lpprefetch::TouchRange(s->data(), s->size());
    }
  }
}

}  // namespace qv::point
