/*
 * Writes points into a PBPoints payload and reads them back without building the PBPoints tree. On
 * the way out a message's length must precede its bytes, so MarshalPBPoint finishes each nested
 * message in one scratch writer and frames it into the point's writer, which the append functions
 * frame as an element of the payload. On the way in WalkPBPointsPayload splits the payload, and
 * UnmarshalPoint decodes one element, handing its fields and notes to UnmarshalField and
 * UnmarshalTexts. The scratch writers are pooled and must go back empty, because encoding a point
 * appends to whatever the point writer holds.
 */
#include "point/compact.h"

#include <cstring>
#include <memory>

#include "base/status.h"
#include "point/free_list.h"
#include "point/wire.h"

namespace qv::point {

namespace {

// Forward wire writer; nested messages go through a scratch writer of their
// own so no size pass is needed.
class WireEncoder {
 public:
  // Writes seven bits per byte, lowest first, with the high bit set while more follow. 300 (0x12C)
  // gives AC, then the remaining 2 gives 02; zero still gives one byte, 00.
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      buf_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    buf_.push_back(static_cast<char>(v));
  }
  void Key(int field, int wire_type) { Varint(static_cast<uint64_t>(field) << 3 | wire_type); }
  void VarintField(int field, uint64_t v) {
    Key(field, wire::kVarint);
    Varint(v);
  }
  void BytesField(int field, std::string_view s) {
    Key(field, wire::kBytes);
    Varint(s.size());
    buf_.append(s);
  }
  void Fixed64Field(int field, uint64_t v) {
    Key(field, wire::kFixed64);
    for (int i = 0; i < 8; i++) buf_.push_back(static_cast<char>(v >> (8 * i)));
  }
  std::string& buf() { return buf_; }
  void Clear() { buf_.clear(); }

 private:
  std::string buf_;
};

// One set of scratch writers per nesting level: point, then field or note.
struct Encoders {
  WireEncoder point, nested;
};

void PutEncoders(std::unique_ptr<Encoders> e) {
  e->point.Clear();
  e->nested.Clear();
  FreeListOf<Encoders>().Put(std::move(e));
}

// Appends to w, which the caller must have cleared. At most one of the value members 2 to 7 and 11
// is written, and its number tells the reader the kind of value. A negative integer becomes a
// 64-bit unsigned one and takes ten bytes.
void MarshalField(WireEncoder& w, const Field& f) {
  w.BytesField(1, f.key);
  switch (f.Kind()) {
    case kValI:
      w.VarintField(2, static_cast<uint64_t>(std::get<kValI>(f.val)));
      break;
    case kValU:
      w.VarintField(3, std::get<kValU>(f.val));
      break;
    case kValF: {
      double d = std::get<kValF>(f.val);
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      w.Fixed64Field(4, bits);
      break;
    }
    case kValB:
      w.VarintField(5, std::get<kValB>(f.val) ? 1 : 0);
      break;
    case kValD:
      // An absent text is written like an empty one, so decoding yields a present, empty text.
      w.BytesField(6, std::get<kValD>(f.val).value_or(std::string()));
      break;
    case kValS:
      w.BytesField(11, std::get<kValS>(f.val));
      break;
    case kValA:
      // A null pointer writes no value member, and UnmarshalField turns a field without a value
      // into null, so such a field is gone after decoding.
      if (const auto& a = std::get<kValA>(f.val)) w.BytesField(7, a->Marshal());
      break;
    default:
      break;
  }
  w.VarintField(8, f.is_tag ? 1 : 0);
  // The cast to 32 bits keeps the number below 2^32, the range UnmarshalField accepts; sign
  // extension to 64 bits would put a negative one outside it.
  w.VarintField(9, static_cast<uint32_t>(f.type));
  w.BytesField(10, f.unit);
  w.BytesField(12, f.description);
}

// e.nested serves fields, warnings and debug notes in turn, so it is cleared before each, and its
// bytes are copied into the point before the next one starts.
void MarshalPBPoint(Encoders& e, const PBPoint& p) {
  WireEncoder& w = e.point;
  WireEncoder& n = e.nested;
  w.BytesField(1, p.name);
  for (const auto& f : p.fields) {
    if (!f) continue;
    n.Clear();
    MarshalField(n, *f);
    w.BytesField(2, n.buf());
  }
  w.VarintField(3, static_cast<uint64_t>(p.time));
  for (const auto& warn : p.warns) {
    n.Clear();
    n.BytesField(1, warn.type);
    n.BytesField(2, warn.msg);
    w.BytesField(4, n.buf());
  }
  for (const auto& d : p.debugs) {
    n.Clear();
    n.BytesField(1, d.info);
    w.BytesField(5, n.buf());
  }
}

absl::Status ReadFailed(const char* message, const absl::Status& s) {
  return base::Wrap(absl::StrFormat("read next field for %s failed", message), s);
}

absl::Status Invalid(const char* text) { return absl::InvalidArgumentError(text); }

// The field of an element; null without a value.
absl::StatusOr<FieldRef> UnmarshalField(std::string_view data) {
  wire::Reader r(data);
  std::string key, val_key;
  FieldVal val;
  bool has_val = false, is_tag = false;
  MetricType type = MetricType::UNSPECIFIED;
  std::string unit, desc;
  auto fail = [](const absl::Status& s) { return ReadFailed("Field", s); };
  // A later value replaces an earlier one and takes the key read so far: key a, value 1, key b
  // leaves value 1 under a.
  auto set = [&](FieldVal v) {
    val = std::move(v);
    val_key = key;
    has_val = true;
  };
  while (!r.AtEnd()) {
    wire::Tag tag;
    if (auto s = r.ReadTag("Field", &tag); !s.ok()) return fail(s);
    uint64_t u = 0;
    std::string_view b;
    // The wire type has already been compared with want when this runs, so a varint or fixed64
    // fills u and a length-delimited member fills b.
    auto read = [&]() -> absl::Status {
      switch (tag.wire_type) {
        case wire::kVarint:
          return r.ReadVarint(&u);
        case wire::kFixed64:
          return r.ReadFixed64(&u);
        case wire::kBytes:
          return r.ReadBytes(&b);
        default:
          return r.Skip(tag);
      }
    };
    const int want = [&] {
      switch (tag.field) {
        case 2:
        case 3:
        case 5:
        case 8:
        case 9:
          return static_cast<int>(wire::kVarint);
        case 4:
          return static_cast<int>(wire::kFixed64);
        default:
          return static_cast<int>(wire::kBytes);
      }
    }();
    // A key or tag mark of the wrong wire type fails the field, whereas other members of a wrong
    // type are passed over below.
    if (tag.field == 1 && tag.wire_type != wire::kBytes) return Invalid("cannot read Field key");
    if (tag.field == 8 && tag.wire_type != wire::kVarint) {
      return Invalid("cannot unmarshal is-tag for Field");
    }
    if (tag.field < 1 || tag.field > 12 || tag.wire_type != want) {
      if (auto s = r.Skip(tag); !s.ok()) return fail(s);
      continue;
    }
    if (auto s = read(); !s.ok()) return fail(s);
    switch (tag.field) {
      case 1:
        key = std::string(b);
        break;
      case 2:
        set(FieldVal(std::in_place_index<kValI>, static_cast<int64_t>(u)));
        break;
      case 3:
        set(FieldVal(std::in_place_index<kValU>, u));
        break;
      case 4: {
        double d;
        std::memcpy(&d, &u, sizeof d);
        set(FieldVal(std::in_place_index<kValF>, d));
        break;
      }
      case 5:
        // A varint above 1 is no boolean and leaves any earlier value in place; the tag mark below
        // is stricter and fails on it.
        if (u <= 1) set(FieldVal(std::in_place_index<kValB>, u == 1));
        break;
      case 6:
        set(FieldVal(std::in_place_index<kValD>, std::string(b)));
        break;
      case 7: {
        auto a = std::make_shared<Any>();
        if (auto s = a->Unmarshal(b); !s.ok()) return s;
        set(FieldVal(std::in_place_index<kValA>, std::move(a)));
        break;
      }
      case 8:
        if (u > 1) return Invalid("cannot unmarshal is-tag for Field");
        is_tag = u == 1;
        break;
      case 9:
        // Larger numbers leave the type as it was. The step through int32_t restores negative
        // ones: 0xFFFFFFFF becomes -1.
        if (u < (uint64_t{1} << 32)) type = static_cast<MetricType>(static_cast<int32_t>(u));
        break;
      case 10:
        unit = std::string(b);
        break;
      case 11:
        set(FieldVal(std::in_place_index<kValS>, std::string(b)));
        break;
      case 12:
        desc = std::string(b);
        break;
    }
  }
  if (!has_val) return FieldRef();
  auto f = std::make_shared<Field>();
  f->key = std::move(val_key);
  f->val = std::move(val);
  f->unit = std::move(unit);
  f->description = std::move(desc);
  f->type = type;
  f->is_tag = is_tag;
  return f;
}

// Two length-delimited members (1 and 2) of a note; anything else passed over.
absl::Status UnmarshalTexts(std::string_view data, const char* message, std::string* one,
                            std::string* two) {
  wire::Reader r(data);
  while (!r.AtEnd()) {
    wire::Tag tag;
    if (auto s = r.ReadTag(message, &tag); !s.ok()) return ReadFailed(message, s);
    // A null two makes member 2 unknown and so skipped, which the debug notes rely on. A repeated
    // member overwrites the earlier text.
    std::string* dst = tag.field == 1 ? one : tag.field == 2 ? two : nullptr;
    if (dst != nullptr && tag.wire_type == wire::kBytes) {
      std::string_view b;
      if (auto s = r.ReadBytes(&b); !s.ok()) return ReadFailed(message, s);
      *dst = std::string(b);
    } else if (auto s = r.Skip(tag); !s.ok()) {
      return ReadFailed(message, s);
    }
  }
  return absl::OkStatus();
}

// Gathers the members in any order and builds the point at the end. Unlike UnmarshalField, it
// fails on a known member of the wrong wire type instead of skipping it.
absl::StatusOr<PointRef> UnmarshalPoint(std::string_view data) {
  wire::Reader r(data);
  std::string name;
  KVs kvs;
  int64_t time = 0;
  std::vector<Warn> warns;
  std::vector<Debug> debugs;
  auto fail = [](const absl::Status& s) { return ReadFailed("PBPoint", s); };
  // Indexed by field number; slot 0 is a filler, since numbers below 1 are skipped before the
  // lookup.
  static constexpr const char* kWrongType[] = {
      nullptr,
      "cannot read PBPoint name",
      "cannot read Fields for PBPoint",
      "cannot read PBPoint time",
      "cannot read Warn for PBPoint",
      "cannot read Debug for PBPoint",
  };
  while (!r.AtEnd()) {
    wire::Tag tag;
    if (auto s = r.ReadTag("PBPoint", &tag); !s.ok()) return fail(s);
    if (tag.field < 1 || tag.field > 5) {
      if (auto s = r.Skip(tag); !s.ok()) return fail(s);
      continue;
    }
    const int want = tag.field == 3 ? wire::kVarint : wire::kBytes;
    if (tag.wire_type != want) return Invalid(kWrongType[tag.field]);
    if (tag.field == 3) {
      uint64_t u;
      if (auto s = r.ReadVarint(&u); !s.ok()) return fail(s);
      time = static_cast<int64_t>(u);
      continue;
    }
    std::string_view b;
    if (auto s = r.ReadBytes(&b); !s.ok()) return fail(s);
    switch (tag.field) {
      case 1:
        name = std::string(b);
        break;
      case 2: {
        auto f = UnmarshalField(b);
        if (!f.ok()) return base::Wrap("cannot unmarshal field", f.status());
        // The first field of a key wins, and a field that came without a value is dropped.
        if (*f && !kvs.Has((*f)->key)) kvs.push_back(*std::move(f));
        break;
      }
      case 4: {
        Warn w;
        // A note that does not parse is dropped and the point goes on, while a bad field above
        // fails the point.
        if (UnmarshalTexts(b, "Warn", &w.type, &w.msg).ok()) warns.push_back(std::move(w));
        break;
      }
      case 5: {
        Debug d;
        if (UnmarshalTexts(b, "Debug", &d.info, nullptr).ok()) debugs.push_back(std::move(d));
        break;
      }
    }
  }
  PointRef pt = NewPoint(std::move(name), std::move(kvs), {WithTimestamp(time)});
  // The notes are assigned after NewPoint because its check may add warnings of its own, which
  // must give way to the decoded ones.
  pt->Warns() = std::move(warns);
  pt->PB()->debugs = std::move(debugs);
  return pt;
}

}  // namespace

void AppendPBPointToPBPointsPayload(std::string& payload, const PBPoint* rec) {
  if (rec == nullptr) return;
  auto e = FreeListOf<Encoders>().Get();
  MarshalPBPoint(*e, *rec);
  WireEncoder out;
  // With the caller's string swapped in as its buffer, the writer appends behind the existing
  // elements without copying them; the second swap gives the string back.
  std::swap(out.buf(), payload);
  out.BytesField(1, e->point.buf());
  std::swap(out.buf(), payload);
  PutEncoders(std::move(e));
}

void AppendPointToPBPointsPayload(std::string& payload, const Point* pt) {
  if (pt == nullptr || !pt->PB()) return;
  AppendPBPointToPBPointsPayload(payload, pt->PB().get());
}

// Checks the framing alone, and just as far as the walk gets: bytes after the element at which fn
// stops are not looked at.
absl::Status WalkPBPointsPayload(std::string_view payload,
                                 const std::function<bool(std::string_view)>& fn) {
  if (!fn) return absl::OkStatus();
  wire::Reader r(payload);
  while (!r.AtEnd()) {
    wire::Tag tag;
    if (auto s = r.ReadTag("PBPoints", &tag); !s.ok()) return ReadFailed("PBPoints", s);
    if (tag.field != 1) {
      if (auto s = r.Skip(tag); !s.ok()) return ReadFailed("PBPoints", s);
      continue;
    }
    if (tag.wire_type != wire::kBytes) return Invalid("cannot read Arr for PBPoints");
    std::string_view b;
    if (auto s = r.ReadBytes(&b); !s.ok()) return ReadFailed("PBPoints", s);
    // Stopping is no error here, so a caller that stops because of a failure must keep that
    // failure itself, as UnmarshalPoints does.
    if (!fn(b)) break;
  }
  return absl::OkStatus();
}

absl::StatusOr<std::vector<PointRef>> UnmarshalPoints(std::string_view payload) {
  std::vector<PointRef> out;
  absl::Status elem_err;
  absl::Status s = WalkPBPointsPayload(payload, [&](std::string_view b) {
    auto p = UnmarshalPoint(b);
    if (!p.ok()) {
      elem_err = base::Wrap("unmarshal point failed", p.status());
      return false;
    }
    out.push_back(*std::move(p));
    return true;
  });
  // s holds a fault in the framing, elem_err one inside an element. They cannot both be set,
  // because a failed element ends the walk with OK.
  if (!s.ok()) return s;
  if (!elem_err.ok()) return elem_err;
  return out;
}

}  // namespace qv::point
