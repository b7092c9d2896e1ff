#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <forward_list>
#include <stdexcept>

#include "absl/container/inlined_vector.h"
#include "base/base64.h"
#include "point/array.h"
#include "point/lineproto/errors.h"
#include "point/lineproto/escape.h"
#include "point/lineproto/escape_write.h"
#include "point/lineproto/float_text.h"
#include "point/lineproto/key_order.h"
#include "point/lineproto/writer.h"
#include "point/lp_scanned.h"
#include "point/point.h"
#include "point/point_blocks.h"

namespace qv::point {

namespace {

namespace lp = lineproto;

// Go's name of the dictionary type, which the writer reports as unknown.
constexpr char kMapTypeName[] = "map[string]interface {}";

lp::AnyElement ToElement(const PlainValue& v) {
  return std::visit(
      [](const auto& x) -> lp::AnyElement {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          return lp::Bytes{x.data};
        } else if constexpr (std::is_same_v<T, PlainList> || std::is_same_v<T, PlainMap>) {
          return std::monostate();
        } else {
          return x;
        }
      },
      v.v);
}

// A list whose elements all hold T as a typed list, else nothing.
template <typename T, typename Out = T>
std::optional<lp::FieldValue> Uniform(const PlainList& list) {
  std::vector<Out> out;
  out.reserve(list.size());
  for (const auto& e : list) {
    const T* x = std::get_if<T>(&e.v);
    if (x == nullptr) return std::nullopt;
    if constexpr (std::is_same_v<T, Bytes>) {
      out.push_back(lp::Bytes{x->data});
    } else {
      out.push_back(*x);
    }
  }
  return lp::FieldValue(std::move(out));
}

lp::FieldValue ListValue(const PlainList& list) {
  if (!list.empty()) {
    for (auto typed :
         {Uniform<int64_t>(list), Uniform<uint64_t>(list), Uniform<double>(list),
          Uniform<bool>(list), Uniform<std::string>(list), Uniform<Bytes, lp::Bytes>(list)}) {
      if (typed) return *std::move(typed);
    }
  }
  std::vector<lp::AnyElement> out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(ToElement(e));
  return out;
}

lp::FieldValue ToLP(const PlainValue& v) {
  return std::visit(
      [](const auto& x) -> lp::FieldValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          return lp::Bytes{x.data};
        } else if constexpr (std::is_same_v<T, PlainList>) {
          return ListValue(x);
        } else if constexpr (std::is_same_v<T, PlainMap>) {
          return lp::UnknownType{kMapTypeName};
        } else {
          return x;
        }
      },
      v.v);
}

PlainValue FromElement(const lp::AnyElement& e) {
  return std::visit(
      [](const auto& x) -> PlainValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, lp::Bytes>) {
          return Bytes{x.data};
        } else {
          return x;
        }
      },
      e);
}

PlainValue FromLP(const lp::FieldValue& v) {
  return std::visit(
      [](const auto& x) -> PlainValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, lp::Bytes>) {
          return Bytes{x.data};
        } else if constexpr (std::is_same_v<T, lp::UnknownType>) {
          return PlainValue();
        } else if constexpr (std::is_same_v<T, std::vector<lp::AnyElement>>) {
          PlainList out;
          for (const auto& e : x) out.push_back(FromElement(e));
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<lp::Bytes>>) {
          PlainList out;
          for (const auto& e : x) out.emplace_back(Bytes{e.data});
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          PlainList out;
          for (bool e : x) out.emplace_back(e);
          return out;
        } else if constexpr (requires { x.begin(); } && !std::is_same_v<T, std::string>) {
          PlainList out;
          for (const auto& e : x) out.emplace_back(e);
          return out;
        } else {
          return x;
        }
      },
      v);
}

// A decoded line-protocol value as a Field value: scalars directly, lists
// through the plain form, as any other producer builds them.
void SetFieldVal(FieldVal& out, lp::FieldValue&& v) {
  if (const auto* x = std::get_if<int64_t>(&v)) {
    out.emplace<kValI>(*x);
  } else if (const auto* x = std::get_if<double>(&v)) {
    out.emplace<kValF>(*x);
  } else if (const auto* x = std::get_if<bool>(&v)) {
    out.emplace<kValB>(*x);
  } else if (const auto* x = std::get_if<uint64_t>(&v)) {
    out.emplace<kValU>(*x);
  } else if (auto* x = std::get_if<std::string>(&v)) {
    out.emplace<kValS>(std::move(*x));
  } else if (auto* x = std::get_if<lp::Bytes>(&v)) {
    out.emplace<kValD>(std::move(x->data));
  } else {
    out = NewValPlain(FromLP(v));
  }
}

// Whether each key comes before the next (strict), or not after it.
template <typename List>
bool InKeyOrder(const List& list, bool strict) {
  for (size_t i = 1; i < list.size(); ++i) {
    if (strict ? !lp::KeyBelow(list[i - 1]->key, list[i]->key)
               : lp::KeyBelow(list[i]->key, list[i - 1]->key)) {
      return false;
    }
  }
  return true;
}

// Entries are few: an insertion sort needs no buffer where stable_sort
// allocates one. Lists already in order are left as they are.
template <typename List>
void StableSortByKey(List& list) {
  if (InKeyOrder(list, /*strict=*/false)) return;
  auto less = [](const auto* a, const auto* b) { return lp::KeyBelow(a->key, b->key); };
  if (list.size() > 32) {
    std::stable_sort(list.begin(), list.end(), less);
    return;
  }
  for (size_t i = 1; i < list.size(); ++i) {
    auto* f = list[i];
    size_t j = i;
    for (; j > 0 && less(f, list[j - 1]); --j) list[j] = list[j - 1];
    list[j] = f;
  }
}

// Stably sorted by key, then only the last entry of each key left.
template <typename List>
void SortKeepingLastOfEachKey(List& list) {
  if (InKeyOrder(list, /*strict=*/true)) return;
  StableSortByKey(list);
  size_t n = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i + 1 < list.size() && list[i + 1]->key == list[i]->key) continue;
    list[n++] = list[i];
  }
  list.resize(n);
}

// Room for a field's value text.
size_t ValueTextBound(const Field& f) {
  switch (f.Kind()) {
    case kValI:
    case kValU: return 21;  // a sign or 20 digits, and the type letter
    case kValF: return lp::FloatTextBound(std::get<kValF>(f.val));
    case kValB: return 5;
    case kValS: return 2 + 2 * std::get<kValS>(f.val).size();
    case kValD: {
      const auto& d = std::get<kValD>(f.val);
      return 3 + (d ? (d->size() + 2) / 3 * 4 : 0);
    }
    default: return 0;
  }
}

template <typename Int>
char* WriteInt(char* out, Int v) {
  return std::to_chars(out, out + 20, v).ptr;
}

char* WriteBytes(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

char* WriteValue(char* out, const Field& f) {
  switch (f.Kind()) {
    case kValI:
      out = WriteInt(out, std::get<kValI>(f.val));
      *out++ = 'i';
      return out;
    case kValU:
      out = WriteInt(out, std::get<kValU>(f.val));
      *out++ = 'u';
      return out;
    case kValF: return lp::WriteFloat(out, std::get<kValF>(f.val));
    case kValB: return WriteBytes(out, std::get<kValB>(f.val) ? "true" : "false");
    case kValS:
      *out++ = '"';
      out = lp::escape::WriteEscapedStringField(out, std::get<kValS>(f.val));
      *out++ = '"';
      return out;
    case kValD: {
      const auto& d = std::get<kValD>(f.val);
      *out++ = '"';
      if (d) {
        std::string text;
        base::base64::Append(text, *d);
        out = WriteBytes(out, text);
      }
      return WriteBytes(out, "\"b");
    }
    default: return out;
  }
}

}  // namespace

PlainMap KVs::InfluxFields() const {
  PlainMap out;
  for (const auto& f : v_) {
    if (!f || f->is_tag || f->Kind() == kValNone) continue;
    if (f->Kind() == kValA) {
      auto v = AnyRaw(std::get<kValA>(f->val).get());
      if (!v.ok()) continue;
      out[f->key] = *std::move(v);
    } else {
      out[f->key] = Raw(*f);
    }
  }
  return out;
}

lineproto::Tags KVs::InfluxTags() const {
  lineproto::Tags out;
  for (const auto& f : v_) {
    if (!f || !f->is_tag) continue;
    const auto* s = std::get_if<kValS>(&f->val);
    out.push_back({f->key, s ? *s : std::string()});
  }
  lineproto::SortTags(out);
  return out;
}

absl::StatusOr<lineproto::Point> Point::LPPoint() const {
  lp::Fields fields;
  for (const auto& [k, v] : InfluxFields()) fields.emplace(k, ToLP(v));
  return lp::NewPoint(pt_->name, InfluxTags(), fields, lp::Time::FromUnixNanos(pt_->time));
}

lineproto::Point Point::MustLPPoint() const {
  auto p = LPPoint();
  if (!p.ok()) throw std::logic_error(std::string(p.status().message()));
  return *std::move(p);
}

std::string Point::LineProto() const {
  std::string out;
  AppendLineProto(out);
  return out;
}

// The text LPPoint would give, written straight from the list: the same
// fields (the last entry of a key, in key order), the same tags (stably
// sorted, empty values left out) and the same checks, without the maps,
// variants and copies between. Dictionaries and packed lists (kind A) take
// the general path.
bool Point::AppendLineProto(std::string& out) const {
  absl::InlinedVector<const Field*, 16> fields;
  absl::InlinedVector<const Field*, 16> tags;
  for (const auto& f : pt_->fields) {
    if (!f) continue;
    if (f->is_tag) {
      const auto* v = std::get_if<kValS>(&f->val);
      if (v != nullptr && !v->empty()) tags.push_back(f.get());
      continue;
    }
    switch (f->Kind()) {
      case kValNone: continue;
      case kValA: {
        auto p = LPPoint();
        if (!p.ok()) return false;
        p->AppendString(out);
        return true;
      }
      default: fields.push_back(f.get());
    }
  }
  SortKeepingLastOfEachKey(fields);
  if (fields.empty()) return false;
  const int64_t ns = pt_->time;
  if (ns < lp::kMinTimeNanos || ns > lp::kMaxTimeNanos) return false;
  size_t longest_key = 0;
  for (const Field* f : fields) {
    if (f->key.empty()) return false;
    if (const double* d = std::get_if<kValF>(&f->val); d != nullptr && !std::isfinite(*d)) {
      return false;
    }
    longest_key = std::max(longest_key, f->key.size());
  }
  StableSortByKey(tags);

  // The text is written into room for its longest form, then cut to length.
  const std::string& name = pt_->name;
  size_t bound = 2 * name.size() + 1 + 20;  // the name, a space, the time
  for (const Field* t : tags) bound += 2 + 2 * (t->key.size() + std::get<kValS>(t->val).size());
  for (const Field* f : fields) bound += 2 + 2 * f->key.size() + ValueTextBound(*f);
  const size_t mark = out.size();
  out.resize(mark + bound);
  char* const line = out.data() + mark;
  char* p = line;
  if (name.find('\\') == std::string::npos) {
    p = lp::escape::WriteEscapedMeasurement(p, name);
  } else {
    std::string text;
    lp::AppendEscapedMeasurement(text, lp::UnescapeMeasurement(name));
    p = WriteBytes(p, text);
  }
  for (const Field* t : tags) {
    *p++ = ',';
    p = lp::escape::WriteEscapedTag(p, t->key);
    *p++ = '=';
    p = lp::escape::WriteEscapedTag(p, std::get<kValS>(t->val));
  }
  if (static_cast<size_t>(p - line) + longest_key + 4 > lp::kKeyLengthLimit) {
    out.resize(mark);
    return false;
  }
  *p++ = ' ';
  for (const Field* f : fields) {
    p = lp::escape::WriteEscapedFieldKey(p, f->key);
    *p++ = '=';
    p = WriteValue(p, *f);
    *p++ = ',';
  }
  p[-1] = ' ';
  p = WriteInt(p, ns);
  out.resize(static_cast<size_t>(p - out.data()));
  return true;
}

std::string Point::LineProto(Precision prec) const {
  auto p = LPPoint();
  return p.ok() ? p->PrecisionString(String(prec)) : std::string();
}

size_t Point::LPSize() const {
  std::string text;
  return AppendLineProto(text) ? text.size() : 0;
}

PointRef FromModelsLP(lineproto::Point& lp) {
  lp::FieldStore store;
  return FromModelsLP(lp, store);
}

PointRef FromModelsLP(lineproto::Point& lp, lineproto::FieldStore& store, bool check) {
  PointBlocks one(1);
  return FromModelsLP(lp, store, one, check);
}

namespace {

// The point of a line named `name`, its fields decoded into the store and
// its tags given in key order.
PointRef LinePoint(std::string_view name, std::span<const TagView> tags, const lp::Point& lp,
                   lp::FieldStore& store, PointBlocks& blocks, bool check) {
  const size_t n = store.size();
  FieldRecords records = blocks.Fields(n, tags.size());
  KVs& kvs = records.kvs;
  lp::FieldStore::Entry* entry = store.begin();
  for (size_t i = 0; i < n; ++i, ++entry) {
    Field& f = *kvs[i];
    f.key.append(entry->key);  // the record is new
    SetFieldVal(f.val, std::move(entry->value));
  }
  SetTagsAfterSortedFields(records, tags);
  Cfg cfg;
  cfg.timestamp = absl::ToUnixNanos(lp.Time().instant);
  cfg.precheck = check;
  return blocks.NewPoint(name, std::move(kvs), cfg);
}

}  // namespace

PointRef FromModelsLP(lineproto::Point& lp, lineproto::FieldStore& store, PointBlocks& blocks,
                      bool check) {
  // What Fields() gives, without its map: the store holds the fields sorted
  // by key, the last of each key kept.
  if (!store.Decode(lp).ok()) return nullptr;

  // The tags as views: of the key itself, or, where it holds escapes, of
  // their unescaped copies.
  absl::InlinedVector<TagView, 8> tags;
  std::forward_list<std::string> unescaped;
  const bool escaped = lp.Key().find('\\') != std::string_view::npos;
  lp.VisitTags([&](std::string_view k, std::string_view v) {
    if (escaped) {
      k = unescaped.emplace_front(k);
      v = unescaped.emplace_front(v);
    }
    tags.emplace_back(k, v);
  });
  if (escaped) return LinePoint(lp.Name(), tags, lp, store, blocks, check);
  // Without escapes the measurement is the key up to its first comma.
  const std::string_view key = lp.Key();
  return LinePoint(key.substr(0, key.find(',')), tags, lp, store, blocks, check);
}

PointRef FromScannedLP(const lineproto::Point& lp, const lineproto::ScannedLine& scan,
                       lineproto::FieldStore& store, PointBlocks& blocks, bool check) {
  if (!store.Decode(lp.FieldsText(), scan.fields).ok()) return nullptr;
  return LinePoint(scan.measurement, scan.tags, lp, store, blocks, check);
}

PointRef FromPB(PBPointRef pb) {
  // The list shares the record's Field entries, as the record's own users expect.
  PointRef pt = NewPoint(pb->name, pb->fields, {WithTimestamp(pb->time)});
  if (!pb->warns.empty()) pt->Warns() = pb->warns;
  if (!pb->debugs.empty()) pt->PB()->debugs = pb->debugs;
  pt->SetFlag(FlagProtobuf);
  return pt;
}

}  // namespace qv::point
