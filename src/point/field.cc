/*
 * Encodes, decodes, compares and prints the three record types. Encoding runs back to front:
 * Marshal sizes the buffer with Size(), then WriteBack fills it from the end, so members go in
 * last first and a payload goes in before its length and key. Size and WriteBack must therefore
 * agree on what is left out. The scalar templates serve both Field::val and BasicTypes::x, told
 * apart by a key table, and rely on the two variants sharing positions up to kValS; A is handled
 * in Field's own methods. Decoding goes tag by tag over the record's present contents, without a
 * reset.
 */
#include "point/field.h"

#include <bit>

#include "absl/strings/str_cat.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "point/text.h"

namespace qv::point {

using wire::BackWriter;
using wire::Reader;
using wire::Tag;

namespace {

// Key bytes of the alternatives, indexed by ValIndex.
constexpr uint8_t kFieldKeys[] = {0, 0x10, 0x18, 0x21, 0x28, 0x32, 0x5a, 0x3a};
// A key byte is the field number times 8 plus the wire type: 0x19 is field 3 as fixed64. Here the
// field numbers equal the ValIndex positions, which BasicTypes::Unmarshal relies on.
constexpr uint8_t kBasicKeys[] = {0, 0x08, 0x10, 0x19, 0x20, 0x2a, 0x32};
constexpr const char* kAltNames[] = {"", "I", "U", "F", "B", "D", "S", "A"};

// Must match ScalarWrite byte for byte, or the encoding would not fill its buffer exactly. The
// added 1 is the key, a single byte for all the field numbers used here. No value, and A, count as
// 0.
template <typename V>
size_t ScalarSize(const V& v) {
  switch (v.index()) {
    case kValI:
      // The cast makes a negative number a full 64-bit one: -1 takes ten varint bytes, 11 with the
      // key.
      return 1 + wire::SizeVarint(static_cast<uint64_t>(std::get<kValI>(v)));
    case kValU:
      return 1 + wire::SizeVarint(std::get<kValU>(v));
    case kValF:
      return 9;
    case kValB:
      return 2;
    case kValD: {
      const auto& d = std::get<kValD>(v);
      // A present but empty D still costs its key and a zero length; only an absent one costs
      // nothing.
      return d ? wire::SizeBytesField(d->size()) : 0;
    }
    case kValS:
      return wire::SizeBytesField(std::get<kValS>(v).size());
  }
  return 0;
}

// Payload, then length, then key, since the writer moves toward the front: S "x" with kBasicKeys
// goes in as 'x', 1, 0x32 and reads 50 1 120 in the finished buffer.
template <typename V>
void ScalarWrite(BackWriter& w, const V& v, const uint8_t* keys) {
  size_t i = v.index();
  switch (i) {
    case kValI:
      w.Varint(static_cast<uint64_t>(std::get<kValI>(v)));
      break;
    case kValU:
      w.Varint(std::get<kValU>(v));
      break;
    case kValF:
      w.Fixed64(std::bit_cast<uint64_t>(std::get<kValF>(v)));
      break;
    case kValB:
      w.Byte(std::get<kValB>(v) ? 1 : 0);
      break;
    case kValD: {
      const auto& d = std::get<kValD>(v);
      // Returns instead of breaking, so that no key byte is written for a value that is not there.
      if (!d) return;
      w.Raw(*d);
      w.Varint(d->size());
      break;
    }
    case kValS: {
      const auto& s = std::get<kValS>(v);
      w.Raw(s);
      w.Varint(s.size());
      break;
    }
    default:
      return;
  }
  w.Byte(keys[i]);
}

// Reads alternative alt (I..S) of a scalar member into v, checking its wire type.
template <typename V>
absl::Status ScalarRead(Reader& r, const Tag& t, size_t alt, V* v) {
  static constexpr int kWire[] = {
      0, wire::kVarint, wire::kVarint, wire::kFixed64, wire::kVarint, wire::kBytes, wire::kBytes};
  // A known field number with another wire type is an error, not an unknown field to skip. The
  // caller keeps alt within kValI to kValS, the range of this table.
  if (t.wire_type != kWire[alt]) return Reader::WrongWireType(t, kAltNames[alt]);
  uint64_t x = 0;
  std::string_view b;
  switch (alt) {
    case kValI:
    case kValU:
    case kValB:
      QV_RETURN_IF_ERROR(r.ReadVarint(&x));
      // Emplacing replaces whatever alternative v held, so the last one on the wire wins even when
      // the kinds differ. The cast undoes the one in ScalarWrite, giving negative numbers back.
      if (alt == kValI) v->template emplace<kValI>(static_cast<int64_t>(x));
      if (alt == kValU) v->template emplace<kValU>(x);
      if (alt == kValB) v->template emplace<kValB>(x != 0);
      break;
    case kValF:
      QV_RETURN_IF_ERROR(r.ReadFixed64(&x));
      v->template emplace<kValF>(std::bit_cast<double>(x));
      break;
    case kValD:
      QV_RETURN_IF_ERROR(r.ReadBytes(&b));
      // An empty payload still makes D present, so it is written again on encoding.
      v->template emplace<kValD>(std::string(b));
      break;
    case kValS:
      QV_RETURN_IF_ERROR(r.ReadBytes(&b));
      v->template emplace<kValS>(std::string(b));
      break;
  }
  return absl::OkStatus();
}

template <typename V>
bool ScalarEqual(const V& a, const V& b) {
  if (a.index() != b.index()) return false;
  switch (a.index()) {
    case kValI:
      return std::get<kValI>(a) == std::get<kValI>(b);
    case kValU:
      return std::get<kValU>(a) == std::get<kValU>(b);
    case kValF:
      // Plain double comparison: NaN differs from itself, and 0.0 equals -0.0 although their
      // encodings differ.
      return std::get<kValF>(a) == std::get<kValF>(b);
    case kValB:
      return std::get<kValB>(a) == std::get<kValB>(b);
    case kValD: {
      const auto& x = std::get<kValD>(a);
      const auto& y = std::get<kValD>(b);
      // An absent D equals an empty one here, though only the empty one is written; equal records
      // can thus have different encodings.
      return std::string_view(x ? *x : "") == std::string_view(y ? *y : "");
    }
    case kValS:
      return std::get<kValS>(a) == std::get<kValS>(b);
  }
  // Reached when neither side has a value. Two A's would also end here, so Field::Equal compares
  // those itself.
  return true;
}

// The plain text of a scalar alternative's value.
template <typename V>
std::string ScalarValueText(const V& v, bool literal) {
  switch (v.index()) {
    case kValI:
      return std::to_string(std::get<kValI>(v));
    case kValU:
      return std::to_string(std::get<kValU>(v));
    case kValF:
      return base::FormatFloatV(std::get<kValF>(v));
    case kValB:
      return std::get<kValB>(v) ? "true" : "false";
    case kValD: {
      const auto& d = std::get<kValD>(v);
      // The literal form is handed null for an absent D and can tell it from an empty one; the
      // list form below shows both alike.
      if (literal) return text::BytesLiteral(d ? &*d : nullptr);
      return text::BytesList(d ? *d : "");
    }
    case kValS:
      return literal ? base::Quote(std::get<kValS>(v)) : std::get<kValS>(v);
  }
  return "";
}

template <typename V>
std::string AltString(const char* owner, const V& v) {
  if (v.index() == kValNone) return "<nil>";
  const char* name = kAltNames[v.index()];
  return absl::StrCat("&", owner, "_", name, "{", name, ":", ScalarValueText(v, false), ",}");
}

// The caller rules out an empty variant first; with none set, the name is empty and the text would
// be "&point.Field_{:}".
template <typename V>
std::string AltLiteral(const char* owner, const V& v) {
  const char* name = kAltNames[v.index()];
  return absl::StrCat("&point.", owner, "_", name, "{", name, ":", ScalarValueText(v, true), "}");
}

}  // namespace

// ---- Any ----

size_t Any::Size() const {
  // The unknown bytes already include their own keys and lengths, so they count as they are.
  size_t n = unknown.size();
  if (!type_url.empty()) n += wire::SizeBytesField(type_url.size());
  if (!value.empty()) n += wire::SizeBytesField(value.size());
  return n;
}

void Any::WriteBack(BackWriter& w) const {
  // Written first, therefore last in the encoding, behind both known members.
  w.Raw(unknown);
  if (!value.empty()) w.BytesField(0x12, value);
  if (!type_url.empty()) w.BytesField(0x0a, type_url);
}

absl::Status Any::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(r.ReadTag("Any", &t));
    std::string_view b;
    // Unlike Field, a known number with an unexpected wire type is no error here: it goes to the
    // unknown bytes with the rest.
    if ((t.field == 1 || t.field == 2) && t.wire_type == wire::kBytes) {
      QV_RETURN_IF_ERROR(r.ReadBytes(&b));
      (t.field == 1 ? type_url : value).assign(b);
    } else {
      QV_RETURN_IF_ERROR(r.Skip(t, &unknown));
    }
  }
  return r.Finish();
}

bool Any::Equal(const Any& o) const {
  return type_url == o.type_url && value == o.value && unknown == o.unknown;
}

std::string Any::String() const {
  return absl::StrCat("&Any{TypeUrl:", type_url, ",Value:", text::BytesList(value),
                      ",XXX_unrecognized:", text::BytesList(unknown), ",}");
}

std::string Any::LiteralString() const {
  return absl::StrCat("&types.Any{TypeUrl: ", base::Quote(type_url),
                      ",\nValue: ", text::BytesLiteral(&value), ",\n}");
}

// ---- BasicTypes ----

size_t BasicTypes::Size() const { return ScalarSize(x); }

void BasicTypes::WriteBack(BackWriter& w) const { ScalarWrite(w, x, kBasicKeys); }

absl::Status BasicTypes::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(r.ReadTag("BasicTypes", &t));
    // The bounds keep the number usable directly as a ValIndex, from 1 (I) to 6 (S).
    if (t.field >= 1 && t.field <= 6) {
      QV_RETURN_IF_ERROR(ScalarRead(r, t, static_cast<size_t>(t.field), &x));
    } else {
      QV_RETURN_IF_ERROR(r.Skip(t));
    }
  }
  return r.Finish();
}

bool BasicTypes::Equal(const BasicTypes& o) const { return ScalarEqual(x, o.x); }

std::string BasicTypes::String() const {
  return absl::StrCat("&BasicTypes{X:", AltString("BasicTypes", x), ",}");
}

std::string BasicTypes::LiteralString() const {
  std::string out = "&point.BasicTypes{";
  if (x.index() != kValNone) absl::StrAppend(&out, "X: ", AltLiteral("BasicTypes", x), ",\n");
  return out + "}";
}

// ---- Field ----

namespace {

// Field number -> alternative, for the value members.
size_t FieldAlt(int32_t field) {
  // Field numbers do not follow ValIndex here, as S is 11 and A is 7, so they need this mapping.
  // kValNone sends Unmarshal on to the members other than the value.
  switch (field) {
    case 2:
      return kValI;
    case 3:
      return kValU;
    case 4:
      return kValF;
    case 5:
      return kValB;
    case 6:
      return kValD;
    case 11:
      return kValS;
    case 7:
      return kValA;
  }
  return kValNone;
}

}  // namespace

size_t Field::Size() const {
  size_t n = 0;
  if (!key.empty()) n += wire::SizeBytesField(key.size());
  // One key byte and one value byte; false is left out.
  if (is_tag) n += 2;
  if (type != MetricType::UNSPECIFIED) {
    // Widened through int64_t so that a negative type is sign-extended to ten bytes, the protobuf
    // rule for enums. WriteBack makes the same casts.
    n += 1 + wire::SizeVarint(static_cast<uint64_t>(static_cast<int64_t>(type)));
  }
  if (!unit.empty()) n += wire::SizeBytesField(unit.size());
  // ScalarSize would count an A as 0, so the nested record is sized here, with its key and length
  // around it.
  if (val.index() == kValA) {
    const auto& a = std::get<kValA>(val);
    if (a) n += wire::SizeBytesField(a->Size());
  } else {
    n += ScalarSize(val);
  }
  if (!description.empty()) n += wire::SizeBytesField(description.size());
  return n;
}

// The reverse of the wire order: description first, key last. A new member needs its place here
// and its share in Size().
void Field::WriteBack(BackWriter& w) const {
  if (!description.empty()) w.BytesField(0x62, description);
  if (val.index() == kValA) {
    const auto& a = std::get<kValA>(val);
    if (a) wire::NestedField(w, 0x3a, *a);
  } else {
    ScalarWrite(w, val, kFieldKeys);
  }
  if (!unit.empty()) w.BytesField(0x52, unit);
  if (type != MetricType::UNSPECIFIED) {
    w.Varint(static_cast<uint64_t>(static_cast<int64_t>(type)));
    w.Byte(0x48);
  }
  if (is_tag) {
    w.Byte(1);
    w.Byte(0x40);
  }
  if (!key.empty()) w.BytesField(0x0a, key);
}

// Members missing from data keep what they held, so a reused record needs Reset() first. On an
// error the members read so far stay changed.
absl::Status Field::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(r.ReadTag("Field", &t));
    std::string_view b;
    uint64_t x;
    size_t alt = FieldAlt(t.field);
    if (alt == kValA) {
      if (t.wire_type != wire::kBytes) return Reader::WrongWireType(t, "A");
      QV_RETURN_IF_ERROR(r.ReadBytes(&b));
      // Each occurrence is decoded into a fresh Any and replaces val only once it succeeds;
      // repeated ones are not merged.
      auto any = std::make_shared<Any>();
      QV_RETURN_IF_ERROR(any->Unmarshal(b));
      val = std::move(any);
      continue;
    }
    if (alt != kValNone) {
      QV_RETURN_IF_ERROR(ScalarRead(r, t, alt, &val));
      continue;
    }
    switch (t.field) {
      case 1:
      case 10:
      case 12: {
        const char* member = t.field == 1 ? "Key" : t.field == 10 ? "Unit" : "Description";
        if (t.wire_type != wire::kBytes) return Reader::WrongWireType(t, member);
        QV_RETURN_IF_ERROR(r.ReadBytes(&b));
        if (t.field == 1) {
          key.assign(b);
        } else {
          (t.field == 10 ? unit : description).assign(b);
        }
        break;
      }
      case 8:
        if (t.wire_type != wire::kVarint) return Reader::WrongWireType(t, "IsTag");
        QV_RETURN_IF_ERROR(r.ReadVarint(&x));
        is_tag = x != 0;
        break;
      case 9:
        if (t.wire_type != wire::kVarint) return Reader::WrongWireType(t, "Type");
        QV_RETURN_IF_ERROR(r.ReadVarint(&x));
        // Keeps the low 32 bits, read as signed: 4294967297 becomes 1, and a sign-extended -1
        // comes back as -1. Numbers without a named MetricType are kept too.
        type = static_cast<MetricType>(static_cast<int32_t>(static_cast<uint32_t>(x)));
        break;
      default:
        QV_RETURN_IF_ERROR(r.Skip(t));
    }
  }
  return r.Finish();
}

bool Field::Equal(const Field& o) const {
  if (key != o.key) return false;
  // Both sides must hold the same alternative before std::get below, which throws on a mismatch.
  if (val.index() != o.val.index()) return false;
  if (val.index() == kValA) {
    // Two absent Anys are equal, but an absent and an empty one are not, in contrast to D.
    if (!EqualRef(std::get<kValA>(val).get(), std::get<kValA>(o.val).get())) return false;
  } else if (!ScalarEqual(val, o.val)) {
    return false;
  }
  return is_tag == o.is_tag && type == o.type && unit == o.unit && description == o.description;
}

// Any::String() starts with "&", which substr(1) drops so that "&Any{" becomes "&types.Any{".
std::string ValString(const FieldVal& v) {
  if (v.index() == kValA) {
    const auto& a = std::get<kValA>(v);
    // The Any's own text under its package-qualified name.
    return absl::StrCat("&Field_A{A:", a ? "&types." + a->String().substr(1) : "nil", ",}");
  }
  return AltString("Field", v);
}

std::string Field::String() const {
  return absl::StrCat("&Field{Key:", key, ",Val:", ValString(val),
                      ",IsTag:", is_tag ? "true" : "false", ",Type:", point::String(type),
                      ",Unit:", unit.str(), ",Description:", description.str(), ",}");
}

// Val is left out when none is set, while the other members are shown even when empty or zero.
std::string Field::LiteralString() const {
  std::string out = absl::StrCat("&point.Field{Key: ", base::Quote(key), ",\n");
  if (val.index() == kValA) {
    const auto& a = std::get<kValA>(val);
    absl::StrAppend(&out, "Val: &point.Field_A{A:", a ? a->LiteralString() : "nil", "},\n");
  } else if (val.index() != kValNone) {
    absl::StrAppend(&out, "Val: ", AltLiteral("Field", val), ",\n");
  }
  absl::StrAppend(&out, "IsTag: ", is_tag ? "true" : "false", ",\nType: ", point::String(type),
                  ",\nUnit: ", base::Quote(unit), ",\nDescription: ", base::Quote(description),
                  ",\n}");
  return out;
}

}  // namespace qv::point
