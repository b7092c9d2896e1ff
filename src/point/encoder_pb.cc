#include "point/encoder_pb.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "point/pb.h"
#include "point/point.h"

namespace qv::point {
namespace {

// Key and longest length of a length-delimited member, in front of its bytes.
constexpr size_t kMemberHead = 1 + 10;
// What a field's element may take beyond its texts: the heads of the element,
// key, type, unit, value, the two members of a packed value and description,
// and the is-tag pair.
constexpr size_t kFieldSlack = 8 * kMemberHead + 2;

[[gnu::always_inline]] inline char* PutVarint(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

// Texts of a point are mostly short: those are copied in two overlapping
// moves of one width instead of a call.
template <typename W>
[[gnu::always_inline]] inline void CopyEnds(char* d, const char* s, size_t n) {
  W a, b;
  std::memcpy(&a, s, sizeof a);
  std::memcpy(&b, s + n - sizeof b, sizeof b);
  std::memcpy(d, &a, sizeof a);
  std::memcpy(d + n - sizeof b, &b, sizeof b);
}

[[gnu::always_inline]] inline char* PutRaw(char* p, std::string_view s) {
  const size_t n = s.size();
  if (n > 16) {
    std::memcpy(p, s.data(), n);
  } else if (n >= 8) {
    CopyEnds<uint64_t>(p, s.data(), n);
  } else if (n >= 4) {
    CopyEnds<uint32_t>(p, s.data(), n);
  } else if (n > 0) {
    p[0] = s[0];
    p[n / 2] = s[n / 2];
    p[n - 1] = s[n - 1];
  }
  return p + n;
}

[[gnu::always_inline]] inline char* PutBytes(char* p, uint8_t key, std::string_view s) {
  *p++ = static_cast<char>(key);
  return PutRaw(PutVarint(p, s.size()), s);
}

// Writes the length of the content [body, end) into the `reserved` bytes in
// front of it, moving the content when the length takes another count of
// bytes; returns the content's end.
char* PutLength(char* body, size_t reserved, char* end) {
  const size_t len = static_cast<size_t>(end - body);
  const size_t need = wire::SizeVarint(len);
  char* const at = body - reserved;
  if (need != reserved) std::memmove(at + need, body, len);
  PutVarint(at, len);
  return at + need + len;
}

// The bytes of a field's texts, packed value included: a floor under the
// size of its content, so a length reserved for it never takes too many.
size_t TextBytes(const Field& f) {
  size_t n = f.key.size() + f.unit.size() + f.description.size();
  switch (f.val.index()) {
    case kValD:
      if (const auto& d = *std::get_if<kValD>(&f.val)) n += d->size();
      break;
    case kValS:
      n += std::get_if<kValS>(&f.val)->size();
      break;
    case kValA:
      if (const auto& a = *std::get_if<kValA>(&f.val)) {
        n += a->type_url.size() + a->value.size() + a->unknown.size();
      }
      break;
    default:
      break;
  }
  return n;
}

char* PutValue(char* q, const FieldVal& v) {
  switch (v.index()) {
    case kValI:
      *q++ = 0x10;
      return PutVarint(q, static_cast<uint64_t>(*std::get_if<kValI>(&v)));
    case kValU:
      *q++ = 0x18;
      return PutVarint(q, *std::get_if<kValU>(&v));
    case kValF: {
      *q++ = 0x21;
      const auto bits = std::bit_cast<uint64_t>(*std::get_if<kValF>(&v));
      for (int i = 0; i < 8; i++) q[i] = static_cast<char>(bits >> (8 * i));
      return q + 8;
    }
    case kValB:
      q[0] = 0x28;
      q[1] = *std::get_if<kValB>(&v) ? 1 : 0;
      return q + 2;
    case kValD: {
      const auto& d = *std::get_if<kValD>(&v);
      return d ? PutBytes(q, 0x32, *d) : q;
    }
    case kValS:
      return PutBytes(q, 0x5a, *std::get_if<kValS>(&v));
    case kValA: {
      const AnyRef& a = *std::get_if<kValA>(&v);
      if (!a) return q;
      *q++ = 0x3a;
      q = PutVarint(q, a->Size());
      if (!a->type_url.empty()) q = PutBytes(q, 0x0a, a->type_url);
      if (!a->value.empty()) q = PutBytes(q, 0x12, a->value);
      return PutRaw(q, a->unknown);
    }
    default:
      return q;
  }
}

// The field's element at q, its members in the order of Field::WriteBack's
// output; the caller owes room for it.
char* PutField(char* q, const Field& f, size_t texts) {
  *q = 0x12;
  const size_t reserved = wire::SizeVarint(texts);
  char* const body = q + 1 + reserved;
  q = body;
  if (!f.key.empty()) q = PutBytes(q, 0x0a, f.key);
  if (f.is_tag) {
    q[0] = 0x40;
    q[1] = 1;
    q += 2;
  }
  if (f.type != MetricType::UNSPECIFIED) {
    *q++ = 0x48;
    q = PutVarint(q, static_cast<uint64_t>(static_cast<int64_t>(f.type)));
  }
  if (!f.unit.empty()) q = PutBytes(q, 0x52, f.unit.str());
  q = PutValue(q, f.val);
  if (!f.description.empty()) q = PutBytes(q, 0x62, f.description.str());
  return PutLength(body, reserved, q);
}

}  // namespace

bool PBElementWriter::Append(const PBPoint& pt) {
  if (TryAppend(pt, len_bytes_)) return true;
  // With two bytes reserved for a length that takes one, the point may have
  // missed the room by the byte it would not have taken.
  return len_bytes_ > 1 && TryAppend(pt, 1);
}

bool PBElementWriter::TryAppend(const PBPoint& pt, size_t len_bytes) {
  auto room = [this](const char* at) { return static_cast<size_t>(end_ - at); };
  if (room(p_) < 1 + len_bytes) return false;
  char* const body = p_ + 1 + len_bytes;
  char* q = body;
  if (!pt.name.empty()) {
    if (room(q) < wire::SizeBytesField(pt.name.size())) return false;
    q = PutBytes(q, 0x0a, pt.name);
  }
  for (const FieldRef& f : pt.fields) {
    if (!f) continue;
    const size_t texts = TextBytes(*f);
    // The exact size only near the end of the room.
    if (room(q) < texts + kFieldSlack && room(q) < wire::SizeBytesField(f->Size())) return false;
    q = PutField(q, *f, texts);
  }
  if (pt.time != 0) {
    const auto t = static_cast<uint64_t>(pt.time);
    if (room(q) < 1 + wire::SizeVarint(t)) return false;
    *q++ = 0x18;
    q = PutVarint(q, t);
  }
  for (const Warn& w : pt.warns) {
    const size_t n = w.Size();
    if (room(q) < wire::SizeBytesField(n)) return false;
    *q++ = 0x22;
    q = PutVarint(q, n);
    if (!w.type.empty()) q = PutBytes(q, 0x0a, w.type);
    if (!w.msg.empty()) q = PutBytes(q, 0x12, w.msg);
  }
  for (const Debug& d : pt.debugs) {
    const size_t n = d.Size();
    if (room(q) < wire::SizeBytesField(n)) return false;
    *q++ = 0x2a;
    q = PutVarint(q, n);
    if (!d.info.empty()) q = PutBytes(q, 0x0a, d.info);
  }
  const size_t need = wire::SizeVarint(static_cast<size_t>(q - body));
  if (need > len_bytes && room(q) < need - len_bytes) return false;
  *p_ = 0x0a;
  p_ = PutLength(body, len_bytes, q);
  len_bytes_ = std::min<size_t>(need, 2);
  return true;
}

std::string MarshalPBPoints(std::span<const std::shared_ptr<Point>> pts) {
  std::string out;
  PBElementWriter w(out.data(), 0);
  size_t written = 0;
  for (size_t i = 0; i < pts.size(); i++) {
    const Point* p = pts[i].get();
    if (p == nullptr) continue;
    while (!w.Append(*p->PB())) {
      // Points of one batch are mostly alike: room for this point and the
      // rest at the larger of its size and the mean so far, one eighth more
      // for the variation, and at least twice the room there was.
      const size_t used = w.size();
      const size_t per = std::max(written > 0 ? used / written + 1 : 0,
                                  wire::SizeBytesField(p->PBSize()));
      const size_t rest = per * (pts.size() - i);
      out.resize(std::max(out.size() * 2, used + rest + rest / 8));
      w.Reset(out.data(), out.size(), used);
    }
    written++;
  }
  out.resize(w.size());
  return out;
}

}  // namespace qv::point
