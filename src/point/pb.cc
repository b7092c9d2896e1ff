/*
 * Sizes, encodes, decodes, compares and prints the packed lists and maps, the small text records
 * and the points. Encoding runs backwards through BackWriter: a payload goes in before its length
 * and tag, and members go from the highest field number to the lowest, so the finished bytes read
 * in ascending order. Size must count exactly the bytes WriteBack emits, so a rule about what is
 * omitted has to change in both. Decoding loops over tags, merges into the record and stops at the
 * first error. The Repeated helpers serve lists of values and lists of shared pointers alike.
 */
#include "point/pb.h"

#include "absl/strings/str_cat.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "point/text.h"

namespace qv::point {

using wire::BackWriter;
using wire::Reader;
using wire::Tag;

namespace {

// The two overloads let AppendNested reach a new element whether the list holds values or shared
// pointers. The pointer form dereferences without a check, so the make callback must never return
// null.
template <typename T>
T& Mut(T& x) {
  return x;
}
template <typename T>
T& Mut(std::shared_ptr<T>& x) {
  return *x;
}
// Gives a uniform pointer view of an element. Only the shared_ptr overload can return null, which
// the helpers below treat as an absent element.
template <typename T>
const T* Ptr(const T& x) {
  return &x;
}
template <typename T>
const T* Ptr(const std::shared_ptr<T>& x) {
  return x.get();
}

// An empty but present element still costs two bytes, its tag and a zero length, while a null one
// costs nothing.
template <typename L>
size_t RepeatedSize(const L& list) {
  size_t n = 0;
  for (const auto& e : list) {
    if (const auto* p = Ptr(e)) n += wire::SizeBytesField(p->Size());
  }
  return n;
}

// Walks the list from its end because the writer fills the buffer backwards, which leaves the
// elements in list order. It must pass over the same nulls as RepeatedSize. The key is the whole
// tag byte: 0x2a is field 5 with wire type 2, 5 * 8 + 2.
template <typename L>
void RepeatedWrite(BackWriter& w, uint8_t key, const L& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (const auto* p = Ptr(*it)) wire::NestedField(w, key, *p);
  }
}

// Compares position by position, and a null element still counts towards the length. A list
// holding one null therefore differs from an empty list, although both encode to nothing.
template <typename L>
bool RepeatedEqual(const L& a, const L& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!EqualRef(Ptr(a[i]), Ptr(b[i]))) return false;
  }
  return true;
}

template <typename L>
std::string RepeatedString(std::string_view open, const L& list) {
  return text::List(open, list, [](const auto& e) {
    const auto* p = Ptr(e);
    return p ? p->String() : std::string("nil");
  });
}

template <typename L>
std::string RepeatedLiteral(std::string_view open, const L& list) {
  return text::List(open, list, [](const auto& e) {
    const auto* p = Ptr(e);
    return p ? p->LiteralString() : std::string("nil");
  });
}

// Decodes a record made of string members only.
struct StrMember {
  // Compared with the field number of each tag read.
  int32_t field;
  // Appears only in the wrong wire type error, such as "Msg" in "wrong wireType = 0 for field
  // Msg".
  const char* name;
  // Points into the record being decoded, which keeps ownership of the string.
  std::string* dst;
};
// A member that occurs twice keeps its last value, and members that do not occur keep what the
// record already held. The message name is passed to ReadTag for its error texts.
absl::Status DecodeStrings(std::string_view data, const char* message,
                           std::initializer_list<StrMember> members) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(r.ReadTag(message, &t));
    const StrMember* m = nullptr;
    for (const auto& x : members) {
      if (x.field == t.field) m = &x;
    }
    if (m == nullptr) {
      QV_RETURN_IF_ERROR(r.Skip(t));
      continue;
    }
    if (t.wire_type != wire::kBytes) return Reader::WrongWireType(t, m->name);
    std::string_view b;
    QV_RETURN_IF_ERROR(r.ReadBytes(&b));
    // Copies the bytes, so the record does not depend on the input buffer afterwards.
    m->dst->assign(b);
  }
  return r.Finish();
}

// Reads a length-delimited member into a new element appended to list; the
// element stays appended when its own decoding fails.
template <typename L, typename Make>
absl::Status AppendNested(Reader& r, const Tag& t, const char* member, L* list, Make&& make) {
  // The wire type is checked before the payload is read, so a lone tag of the wrong type reports
  // the member's name and not an end of input.
  if (t.wire_type != wire::kBytes) return Reader::WrongWireType(t, member);
  std::string_view b;
  QV_RETURN_IF_ERROR(r.ReadBytes(&b));
  // Appending comes after ReadBytes, so a truncated payload adds no element. The element is then
  // decoded in place.
  list->push_back(make());
  return Mut(list->back()).Unmarshal(b);
}

// An empty string is left out altogether, here and in StringWrite. "cpu" takes 5 bytes: tag,
// length and three characters.
size_t StringSize(const std::string& s) { return s.empty() ? 0 : wire::SizeBytesField(s.size()); }
void StringWrite(BackWriter& w, uint8_t key, const std::string& s) {
  if (!s.empty()) w.BytesField(key, s);
}

}  // namespace

// ---- Array ----

size_t Array::Size() const { return RepeatedSize(arr); }
void Array::WriteBack(BackWriter& w) const { RepeatedWrite(w, 0x0a, arr); }

// Appends to the elements already present, so decoding into a used record extends its list.
absl::Status Array::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(r.ReadTag("Array", &t));
    if (t.field == 1) {
      QV_RETURN_IF_ERROR(AppendNested(r, t, "Arr", &arr, [] { return BasicTypes(); }));
    } else {
      QV_RETURN_IF_ERROR(r.Skip(t));
    }
  }
  return r.Finish();
}

bool Array::Equal(const Array& o) const { return RepeatedEqual(arr, o.arr); }
std::string Array::String() const {
  return absl::StrCat("&Array{Arr:", RepeatedString("[]*BasicTypes{", arr), ",}");
}
std::string Array::LiteralString() const {
  std::string out = "&point.Array{";
  // An empty list drops the member from the literal form, whereas String prints it with empty
  // braces.
  if (!arr.empty())
    absl::StrAppend(&out, "Arr: ", RepeatedLiteral("[]*point.BasicTypes{", arr), ",\n");
  return out + "}";
}

// ---- Map ----

namespace {
// Size of an entry's body without the entry's own tag and length. The key is counted even when
// empty, so a body is never below 2 bytes. Key "b" with integer 1 gives 3 for the key and 4 for
// the value, 7 in all.
size_t EntrySize(const std::string& key, const std::optional<BasicTypes>& v) {
  size_t n = wire::SizeBytesField(key.size());
  if (v) n += wire::SizeBytesField(v->Size());
  return n;
}
}  // namespace

size_t Map::Size() const {
  size_t n = 0;
  for (const auto& [k, v] : map) n += wire::SizeBytesField(EntrySize(k, v));
  return n;
}

// Goes through the keys in reverse so that the output is in ascending key order, which makes equal
// maps encode to equal bytes.
void Map::WriteBack(BackWriter& w) const {
  for (auto it = map.rbegin(); it != map.rend(); ++it) {
    // Marks where the entry starts, so its length can be taken from what was written and need not
    // be computed by EntrySize.
    size_t before = w.Written();
    // A missing value writes nothing, while a present value always gets its tag and length. This
    // is what keeps the two apart after decoding.
    if (it->second) wire::NestedField(w, 0x12, *it->second);
    w.BytesField(0x0a, it->first);
    // The difference is evaluated before the varint is written, so the length covers the value and
    // key but not itself.
    w.Varint(w.Written() - before);
    w.Byte(0x0a);
  }
}

// An entry reaches the map only once it has been decoded in full; an error inside it returns
// before the insertion and leaves earlier entries in place.
absl::Status Map::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(r.ReadTag("Map", &t));
    if (t.field != 1) {
      QV_RETURN_IF_ERROR(r.Skip(t));
      continue;
    }
    if (t.wire_type != wire::kBytes) return Reader::WrongWireType(t, "Map");
    std::string_view entry;
    QV_RETURN_IF_ERROR(r.ReadBytes(&entry));
    // Entry members are taken by field number alone, within the entry's range.
    std::string key;
    std::optional<BasicTypes> value;
    Reader er(entry);
    while (!er.AtEnd()) {
      Tag et;
      QV_RETURN_IF_ERROR(er.ReadTag("Map", &et));
      if (et.field == 1 || et.field == 2) {
        std::string_view b;
        QV_RETURN_IF_ERROR(er.ReadBytes(&b));
        if (et.field == 1) {
          key.assign(b);
        } else {
          // Starts from a fresh value, so a second value within one entry replaces the first and
          // is not merged into it.
          value.emplace();
          QV_RETURN_IF_ERROR(value->Unmarshal(b));
        }
      } else {
        QV_RETURN_IF_ERROR(er.Skip(et));
      }
    }
    // A later entry replaces an earlier one with the same key, even when the later one has no
    // value.
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return r.Finish();
}

// With sizes equal, each key here is looked up in the other map, and a key not found there is
// treated like one without a value.
bool Map::Equal(const Map& o) const {
  if (map.size() != o.map.size()) return false;
  for (const auto& [k, v] : map) {
    auto it = o.map.find(k);
    const BasicTypes* theirs = (it == o.map.end() || !it->second) ? nullptr : &*it->second;
    if (!EqualRef(v ? &*v : nullptr, theirs)) return false;
  }
  return true;
}

std::string Map::String() const {
  std::string out = "&Map{Map:map[string]*BasicTypes{";
  for (const auto& [k, v] : map) absl::StrAppend(&out, k, ": ", v ? v->String() : "nil", ",");
  return out + "},}";
}

// Keys are quoted here, whereas String prints them raw. The map member is dropped when there are
// no entries.
std::string Map::LiteralString() const {
  std::string out = "&point.Map{";
  if (!map.empty()) {
    out += "Map: map[string]*point.BasicTypes{";
    for (const auto& [k, v] : map) {
      absl::StrAppend(&out, base::Quote(k), ": ", v ? v->LiteralString() : "nil", ",");
    }
    out += "},\n";
  }
  return out + "}";
}

// ---- Warn, Debug, AnyDemo ----

size_t Warn::Size() const { return StringSize(type) + StringSize(msg); }
// Field 2 is written before field 1 because the buffer fills from the end.
void Warn::WriteBack(BackWriter& w) const {
  StringWrite(w, 0x12, msg);
  StringWrite(w, 0x0a, type);
}
absl::Status Warn::Unmarshal(std::string_view data) {
  return DecodeStrings(data, "Warn", {{1, "Type", &type}, {2, "Msg", &msg}});
}
bool Warn::Equal(const Warn& o) const { return type == o.type && msg == o.msg; }
std::string Warn::String() const { return absl::StrCat("&Warn{Type:", type, ",Msg:", msg, ",}"); }
// Both members are printed even when empty, unlike in the encoding.
std::string Warn::LiteralString() const {
  return absl::StrCat("&point.Warn{Type: ", base::Quote(type), ",\nMsg: ", base::Quote(msg),
                      ",\n}");
}

size_t Debug::Size() const { return StringSize(info); }
void Debug::WriteBack(BackWriter& w) const { StringWrite(w, 0x0a, info); }
absl::Status Debug::Unmarshal(std::string_view data) {
  return DecodeStrings(data, "Debug", {{1, "Info", &info}});
}
bool Debug::Equal(const Debug& o) const { return info == o.info; }
std::string Debug::String() const { return absl::StrCat("&Debug{Info:", info, ",}"); }
std::string Debug::LiteralString() const {
  return absl::StrCat("&point.Debug{Info: ", base::Quote(info), ",\n}");
}

size_t AnyDemo::Size() const { return StringSize(demo); }
void AnyDemo::WriteBack(BackWriter& w) const { StringWrite(w, 0x0a, demo); }
absl::Status AnyDemo::Unmarshal(std::string_view data) {
  return DecodeStrings(data, "AnyDemo", {{1, "Demo", &demo}});
}
bool AnyDemo::Equal(const AnyDemo& o) const { return demo == o.demo; }
std::string AnyDemo::String() const { return absl::StrCat("&AnyDemo{Demo:", demo, ",}"); }
std::string AnyDemo::LiteralString() const {
  return absl::StrCat("&point.AnyDemo{Demo: ", base::Quote(demo), ",\n}");
}

// ---- PBPoint ----

size_t PBPoint::Size() const {
  size_t n = StringSize(name) + RepeatedSize(fields.vec());
  // One tag byte plus the varint. The unsigned cast turns a negative time into a value with its
  // top bit set, which takes ten bytes, so time -1 costs 11.
  if (time != 0) n += 1 + wire::SizeVarint(static_cast<uint64_t>(time));
  return n + RepeatedSize(warns) + RepeatedSize(debugs);
}

// Members go in from field 5 down to field 1. For time the value precedes its tag 0x18, field 3
// with wire type 0.
void PBPoint::WriteBack(BackWriter& w) const {
  RepeatedWrite(w, 0x2a, debugs);
  RepeatedWrite(w, 0x22, warns);
  if (time != 0) {
    w.Varint(static_cast<uint64_t>(time));
    w.Byte(0x18);
  }
  RepeatedWrite(w, 0x12, fields.vec());
  StringWrite(w, 0x0a, name);
}

// Name and time are overwritten by each occurrence, while the three lists grow.
absl::Status PBPoint::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(r.ReadTag("PBPoint", &t));
    switch (t.field) {
      case 1: {
        if (t.wire_type != wire::kBytes) return Reader::WrongWireType(t, "Name");
        std::string_view b;
        QV_RETURN_IF_ERROR(r.ReadBytes(&b));
        name.assign(b);
        break;
      }
      case 2:
        // Goes straight to the underlying vector without comparing keys, so two fields with the
        // same key both stay.
        QV_RETURN_IF_ERROR(
            AppendNested(r, t, "Fields", &fields.vec(), [] { return std::make_shared<Field>(); }));
        break;
      case 3: {
        if (t.wire_type != wire::kVarint) return Reader::WrongWireType(t, "Time");
        uint64_t x;
        QV_RETURN_IF_ERROR(r.ReadVarint(&x));
        // Undoes the unsigned cast made when writing, so a ten-byte varint becomes negative again.
        time = static_cast<int64_t>(x);
        break;
      }
      case 4:
        QV_RETURN_IF_ERROR(AppendNested(r, t, "Warns", &warns, [] { return Warn(); }));
        break;
      case 5:
        QV_RETURN_IF_ERROR(AppendNested(r, t, "Debugs", &debugs, [] { return Debug(); }));
        break;
      default:
        // Skipped members are not stored, so encoding the record again does not bring them back.
        QV_RETURN_IF_ERROR(r.Skip(t));
    }
  }
  return r.Finish();
}

// List order matters: the same fields in another order make the points unequal.
bool PBPoint::Equal(const PBPoint& o) const {
  return name == o.name && RepeatedEqual(fields.vec(), o.fields.vec()) && time == o.time &&
         RepeatedEqual(warns, o.warns) && RepeatedEqual(debugs, o.debugs);
}

std::string PBPoint::String() const {
  return absl::StrCat("&PBPoint{Name:", name, ",Fields:", RepeatedString("[]*Field{", fields.vec()),
                      ",Time:", time, ",Warns:", RepeatedString("[]*Warn{", warns),
                      ",Debugs:", RepeatedString("[]*Debug{", debugs), ",}");
}

// Name and time are printed even at their defaults; empty lists are left out.
std::string PBPoint::LiteralString() const {
  std::string out = absl::StrCat("&point.PBPoint{Name: ", base::Quote(name), ",\n");
  if (!fields.empty()) {
    absl::StrAppend(&out, "Fields: ", RepeatedLiteral("[]*point.Field{", fields.vec()), ",\n");
  }
  absl::StrAppend(&out, "Time: ", time, ",\n");
  if (!warns.empty())
    absl::StrAppend(&out, "Warns: ", RepeatedLiteral("[]*point.Warn{", warns), ",\n");
  if (!debugs.empty()) {
    absl::StrAppend(&out, "Debugs: ", RepeatedLiteral("[]*point.Debug{", debugs), ",\n");
  }
  return out + "}";
}

// ---- PBPoints ----

size_t PBPoints::Size() const { return RepeatedSize(arr); }
void PBPoints::WriteBack(BackWriter& w) const { RepeatedWrite(w, 0x0a, arr); }

// Each occurrence of field 1 becomes a newly allocated point, so decoded points are not shared
// with other records.
absl::Status PBPoints::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(r.ReadTag("PBPoints", &t));
    if (t.field == 1) {
      QV_RETURN_IF_ERROR(
          AppendNested(r, t, "Arr", &arr, [] { return std::make_shared<PBPoint>(); }));
    } else {
      QV_RETURN_IF_ERROR(r.Skip(t));
    }
  }
  return r.Finish();
}

bool PBPoints::Equal(const PBPoints& o) const { return RepeatedEqual(arr, o.arr); }
std::string PBPoints::String() const {
  return absl::StrCat("&PBPoints{Arr:", RepeatedString("[]*PBPoint{", arr), ",}");
}
std::string PBPoints::LiteralString() const {
  std::string out = "&point.PBPoints{";
  if (!arr.empty())
    absl::StrAppend(&out, "Arr: ", RepeatedLiteral("[]*point.PBPoint{", arr), ",\n");
  return out + "}";
}

}  // namespace qv::point
