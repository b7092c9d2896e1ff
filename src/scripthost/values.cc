/*
 * Converts values between the point model's plain form and the script's form, and renders them as
 * text. Going to the script, containers are converted recursively into fresh lists and maps; going
 * back, only scalars are accepted, so a list or map converts only when its elements are all
 * scalars. The JSON and tag texts are left to the script language's own writers, which keeps one
 * format for both sides.
 */
#include "scripthost/values.h"

#include <type_traits>
#include <variant>

#include "absl/strings/str_cat.h"

namespace qv::scripthost {

script::Value FromPlain(const point::PlainValue& v) {
  return std::visit(
      [](const auto& x) -> script::Value {
        using T = std::decay_t<decltype(x)>;
        using script::DType;
        if constexpr (std::is_same_v<T, std::string>) {
          return {x, DType::kStr};
        } else if constexpr (std::is_same_v<T, point::Bytes>) {
          return {x.data, DType::kStr};
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return {x, DType::kInt};
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          // Values above the int64 maximum wrap to negative: the largest uint64 becomes -1.
          return {static_cast<int64_t>(x), DType::kInt};
        } else if constexpr (std::is_same_v<T, double>) {
          return {x, DType::kFloat};
        } else if constexpr (std::is_same_v<T, bool>) {
          return {x, DType::kBool};
        } else if constexpr (std::is_same_v<T, point::PlainList>) {
          script::ListPtr l = script::NewList();
          l->items.reserve(x.size());
          // Only the element's content is kept; its kind is dropped, since list items carry none
          // of their own.
          for (const auto& e : x) l->items.push_back(FromPlain(e).v);
          return {std::move(l), DType::kList};
        } else if constexpr (std::is_same_v<T, point::PlainMap>) {
          script::MapPtr m = script::NewMap();
          for (const auto& [k, e] : x) m->items.emplace(k, FromPlain(e).v);
          return {std::move(m), DType::kMap};
        } else {
          return script::Value::Nil();
        }
      },
      v.v);
}

bool ScalarToPlain(const script::Elem& e, point::PlainValue* out) {
  // The case numbers are positions in Elem's variant, so they must change together with its order
  // of alternatives.
  switch (e.index()) {
    case 0:
      *out = point::PlainValue();
      return true;
    case 1:
      *out = std::get<bool>(e);
      return true;
    case 2:
      *out = std::get<int64_t>(e);
      return true;
    case 3:
      *out = std::get<double>(e);
      return true;
    case 4:
      *out = std::get<std::string>(e);
      return true;
    default:
      return false;
  }
}

// On false, out is already resized and holds the elements converted before the failing one, so
// callers must not use it.
bool ListToPlain(const script::List& l, point::PlainList* out) {
  out->resize(l.items.size());
  for (size_t i = 0; i < l.items.size(); ++i) {
    if (!ScalarToPlain(l.items[i], &(*out)[i])) return false;
  }
  return true;
}

// Keys already in out stay there, so pass an empty map for an exact copy. On false it is left
// partly filled.
bool MapToPlain(const script::Map& m, point::PlainMap* out) {
  for (const auto& [k, e] : m.items) {
    if (!ScalarToPlain(e, &(*out)[k])) return false;
  }
  return true;
}

absl::StatusOr<std::string> PlainJson(const point::PlainValue& v) {
  script::Value s = FromPlain(v);
  return script::ToJson(s.v);
}

// The kind decides, not the content: kNil gives "" before e is looked at.
std::string TagText(const script::Elem& e, script::DType t) {
  if (t == script::DType::kNil) return std::string();
  auto s = Conv2String(e, t);
  return s.ok() ? *std::move(s) : std::string();
}

}  // namespace qv::scripthost
