#include "point/lp_prefetch.h"

#include <algorithm>

namespace qv::point {
namespace lpprefetch {
namespace {

void Touch(const void* p) { __builtin_prefetch(p, 0, 3); }

// The cache lines of n bytes from p.
void TouchRange(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  for (size_t at = 0; at < n; at += 64) Touch(c + at);
  if (n != 0) Touch(c + n - 1);
}

// The bytes of *object up to and including its member m.
template <typename T, typename M>
size_t BytesThrough(const T* object, const M& m) {
  return static_cast<size_t>(reinterpret_cast<const char*>(&m + 1) -
                             reinterpret_cast<const char*>(object));
}

const PBPoint* Record(std::span<const PointRef> pts, size_t k) {
  if (k >= pts.size() || !pts[k]) return nullptr;
  return pts[k]->PB().get();
}

}  // namespace
}  // namespace lpprefetch

void PrefetchLineProtoAhead(std::span<const PointRef> pts, size_t i) {
  using lpprefetch::Record;
  using lpprefetch::BytesThrough;
  using lpprefetch::Touch;
  using lpprefetch::TouchRange;
  // Five levels, point i + 5 the shallowest; one point apart is enough time
  // for a load when writing a point takes some hundred nanoseconds.
  if (i + 5 < pts.size() && pts[i + 5]) Touch(pts[i + 5].get());
  if (const PBPoint* r = Record(pts, i + 4)) TouchRange(r, BytesThrough(r, r->time));
  if (const PBPoint* r = Record(pts, i + 3)) {
    const auto& list = r->fields.vec();
    TouchRange(list.data(), list.size() * sizeof(FieldRef));
  }
  if (const PBPoint* r = Record(pts, i + 2)) {
    for (const FieldRef& f : r->fields.vec()) {
      if (!f) continue;
      TouchRange(f.get(), BytesThrough(f.get(), f->is_tag));
    }
  }
  if (const PBPoint* r = Record(pts, i + 1)) {
    Touch(r->name.data());
    for (const FieldRef& f : r->fields.vec()) {
      if (!f) continue;
      // Of long texts the first lines; the copy's sequential reads bring the
      // rest.
      if (const auto* s = std::get_if<kValS>(&f->val)) {
        TouchRange(s->data(), std::min<size_t>(s->size(), 256));
      }
    }
  }
}

}  // namespace qv::point
