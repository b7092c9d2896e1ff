/*
 * Turns lists and dictionaries of plain scalars into typed records packed in an Any, and back.
 * NewArray and NewMap convert each element with ToBasic, PackArray and PackMap serialise the
 * result, and AnyRaw chooses the way back by type URL and converts with FromBasic. Two
 * process-wide atomic switches gate this: kinds are compared both when a list is built and when it
 * is unpacked, and dictionaries need permission in both directions, from the switch or from the
 * caller.
 */
#include "point/array.h"

#include <atomic>

#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "base/go_quote.h"

namespace qv::point {

namespace {

std::atomic<bool> mixed_array{false};
std::atomic<bool> dict_field{false};

// Indexed by the position of the alternative set in x, so the table must keep that order; 0 means
// that no kind is set. The names end up in error messages.
const char* KindName(const BasicTypes& b) {
  static constexpr const char* kNames[] = {
      "<nil>",
      "*point.BasicTypes_I",
      "*point.BasicTypes_U",
      "*point.BasicTypes_F",
      "*point.BasicTypes_B",
      "*point.BasicTypes_D",
      "*point.BasicTypes_S",
  };
  return kNames[b.x.index()];
}

// The element for a scalar plain value; false for null and non-scalars.
bool ToBasic(const PlainValue& v, BasicTypes* out) {
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // Text and bytes are stored by index, so each lands in its own kind. The numbers and
          // bool below are chosen by exact type, which keeps int64_t and uint64_t apart.
          out->x.emplace<kValS>(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          out->x.emplace<kValD>(x.data);
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                             std::is_same_v<T, double> || std::is_same_v<T, bool>) {
          out->x = x;
        } else {
          return false;
        }
        return true;
      },
      v.v);
}

// The plain value of an element; false when it holds no kind.
bool FromBasic(const BasicTypes& b, PlainValue* out) {
  switch (b.x.index()) {
    case kValI:
      out->v = std::get<kValI>(b.x);
      return true;
    case kValU:
      out->v = std::get<kValU>(b.x);
      return true;
    case kValF:
      out->v = std::get<kValF>(b.x);
      return true;
    case kValB:
      out->v = std::get<kValB>(b.x);
      return true;
    case kValD: {
      const auto& d = std::get<kValD>(b.x);
      // A byte kind without data still counts as a value and gives empty bytes.
      out->v = Bytes{d ? *d : std::string()};
      return true;
    }
    case kValS:
      out->v = std::get<kValS>(b.x);
      return true;
  }
  return false;
}

template <typename Rec>
AnyRef Pack(std::string_view url, const Rec& r) {
  auto any = std::make_shared<Any>();
  any->type_url.assign(url);
  any->value = r.Marshal();
  return any;
}

}  // namespace

void SetMixedArrayEnabled(bool on) { mixed_array.store(on); }
bool MixedArrayEnabled() { return mixed_array.load(); }
void SetDictEnabled(bool on) { dict_field.store(on); }
bool DictEnabled() { return dict_field.load(); }

AnyRef PackArray(const Array& a) { return Pack(kArrayTypeURL, a); }
AnyRef PackMap(const Map& m) { return Pack(kMapTypeURL, m); }

absl::StatusOr<Array> NewArray(const PlainList& list) {
  Array a;
  a.arr.reserve(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    // Null gets its own message here, before ToBasic would refuse it as an unknown type. Kinds are
    // compared only after the loop, so {1, "a", null} reports the null at index 2, not the mix.
    if (list[i].IsNull()) {
      return absl::InvalidArgumentError(absl::StrFormat("got nil(index: %d) within array", i));
    }
    BasicTypes b;
    if (!ToBasic(list[i], &b)) {
      return absl::InvalidArgumentError(
          absl::StrFormat("unknown element type %s(index: %d) within array",
                          base::Quote(PlainTypeName(list[i])), i));
    }
    a.arr.push_back(std::move(b));
  }
  absl::Status st = CheckMixTypedArray(a);
  if (!st.ok()) return st;
  return a;
}

absl::StatusOr<AnyRef> NewAnyArray(const PlainList& list) {
  auto a = NewArray(list);
  if (!a.ok()) return a.status();
  return PackArray(*a);
}

absl::Status CheckMixTypedArray(const Array& a) {
  if (MixedArrayEnabled() || a.arr.size() < 2) return absl::OkStatus();
  for (size_t i = 1; i < a.arr.size(); i++) {
    // Comparing with element 0 is enough to find a mix: {1, 2, "a"} reports [0] and [2].
    if (a.arr[i].x.index() != a.arr[0].x.index()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("mixed type elements found in array([0]: %s <> [%d]: %s)",
                          KindName(a.arr[0]), i, KindName(a.arr[i])));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<Map> NewMap(const PlainMap& m) { return NewMap(m, DictEnabled()); }

absl::StatusOr<Map> NewMap(const PlainMap& m, bool dict_allowed) {
  if (!dict_allowed) return absl::InvalidArgumentError("dict/map field value not allowed");
  Map out;
  for (const auto& [k, v] : m) {
    if (v.IsNull()) {
      // The key stays, without an element. AnyRaw refuses such an entry, so this map can be packed
      // but not turned back into a PlainMap.
      out.map[k] = std::nullopt;
      continue;
    }
    BasicTypes b;
    if (!ToBasic(v, &b)) {
      return absl::InvalidArgumentError(
          absl::StrFormat("unknown type %s within map", base::Quote(PlainTypeName(v))));
    }
    out.map[k] = std::move(b);
  }
  return out;
}

absl::StatusOr<PlainValue> AnyRaw(const Any* a) { return AnyRaw(a, DictEnabled()); }

absl::StatusOr<PlainValue> AnyRaw(const Any* a, bool dict_allowed) {
  if (a == nullptr) return absl::InvalidArgumentError("nil value");
  if (a->type_url == kMapTypeURL) {
    // Comes before the bytes are read, so a malformed dictionary also gets this message while
    // dictionaries are not allowed.
    if (!dict_allowed) return absl::InvalidArgumentError("dict/map field value not allowed");
    Map m;
    absl::Status st = m.Unmarshal(a->value);
    if (!st.ok()) return st;
    PlainMap out;
    for (const auto& [k, v] : m.map) {
      // out[k] creates the entry before its value is converted. A failure returns only the error,
      // so no half-filled map gets out.
      if (!v || !FromBasic(*v, &out[k])) {
        return absl::InvalidArgumentError(
            absl::StrFormat("unknown type %s within map", base::Quote(v ? KindName(*v) : "<nil>")));
      }
    }
    return PlainValue(std::move(out));
  }
  if (a->type_url == kArrayTypeURL) {
    Array arr;
    absl::Status st = arr.Unmarshal(a->value);
    if (!st.ok()) return st;
    // Needed again here because PackArray does not compare kinds, and the switch may have been on
    // when the list was packed.
    st = CheckMixTypedArray(arr);
    if (!st.ok()) return st;
    if (arr.arr.empty() && !MixedArrayEnabled()) return PlainValue();
    PlainList out(arr.arr.size());
    for (size_t i = 0; i < arr.arr.size(); i++) {
      if (!FromBasic(arr.arr[i], &out[i])) {
        return absl::InvalidArgumentError(
            absl::StrFormat("unknown type %s within array", base::Quote(KindName(arr.arr[i]))));
      }
    }
    return PlainValue(std::move(out));
  }
  return absl::InvalidArgumentError(absl::StrFormat("unknown type %s", base::Quote(a->type_url)));
}

// The typed constructors need no CheckMixTypedArray, since a single convert function gives every
// element the same kind.
AnyRef NewBoolArray(const std::vector<bool>& list) {
  return internal::PackEach(list, [](bool v) { return BasicTypes{{}, v}; });
}

AnyRef NewStringArray(const std::vector<std::string>& list) {
  return internal::PackEach(list, [](const std::string& v) {
    BasicTypes b;
    b.x.emplace<kValS>(v);
    return b;
  });
}

AnyRef NewBytesArray(const std::vector<Bytes>& list) {
  return internal::PackEach(list, [](const Bytes& v) {
    BasicTypes b;
    b.x.emplace<kValD>(v.data);
    return b;
  });
}

}  // namespace qv::point
