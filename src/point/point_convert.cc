#include <stdexcept>

#include "point/array.h"
#include "point/lineproto/writer.h"
#include "point/point.h"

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
  auto p = LPPoint();
  return p.ok() ? p->String() : std::string();
}

std::string Point::LineProto(Precision prec) const {
  auto p = LPPoint();
  return p.ok() ? p->PrecisionString(String(prec)) : std::string();
}

size_t Point::LPSize() const {
  auto p = LPPoint();
  return p.ok() ? static_cast<size_t>(p->StringSize()) : 0;
}

PointRef FromModelsLP(lineproto::Point& lp) {
  auto fields = lp.Fields();
  if (!fields.ok()) return nullptr;
  PlainMap plain;
  for (const auto& [k, v] : **fields) plain.emplace(k, FromLP(v));
  KVs kvs = NewKVs(plain);
  for (const auto& t : lp.Tags()) kvs.SetTag(t.key, t.value);
  return NewPoint(lp.Name(), std::move(kvs), {WithTime(lp.Time().instant)});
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
