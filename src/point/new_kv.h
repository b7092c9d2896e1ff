#pragma once
// NewKV: a Field from a key and a value whose static type decides the kind;
// nothing is parsed from text. Values that cannot be stored (null, unpacked
// maps, other types, lists the packers refuse) give a Field without value,
// which the point checker reports later.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "point/array.h"
#include "point/field.h"
#include "point/kvs.h"
#include "point/plain_value.h"

namespace qv::point {

// Applied to a freshly built Field, in order.
struct KVOption {
  bool tag_set;  // IsTag becomes this when the value is a string
};
inline KVOption WithKVTagSet(bool on) { return KVOption{on}; }

// The value of a dynamically typed plain value.
FieldVal NewValPlain(const PlainValue& v);

namespace internal {
template <typename T>
struct IsVector : std::false_type {};
template <typename E, typename A>
struct IsVector<std::vector<E, A>> : std::true_type {
  using Elem = E;
};

inline FieldVal Packed(const absl::StatusOr<AnyRef>& a) {
  return a.ok() ? FieldVal(*a) : FieldVal();
}
}  // namespace internal

template <typename T>
FieldVal NewVal(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return FieldVal(std::in_place_index<kValB>, v);
  } else if constexpr (std::is_integral_v<D>) {
    if constexpr (std::is_signed_v<D>) {
      return FieldVal(std::in_place_index<kValI>, static_cast<int64_t>(v));
    } else {
      return FieldVal(std::in_place_index<kValU>, static_cast<uint64_t>(v));
    }
  } else if constexpr (std::is_floating_point_v<D>) {
    return FieldVal(std::in_place_index<kValF>, static_cast<double>(v));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return FieldVal();
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    if constexpr (std::is_pointer_v<D>) {
      if (v == nullptr) return FieldVal();
    }
    return FieldVal(std::in_place_index<kValS>, std::string(std::string_view(v)));
  } else if constexpr (std::is_same_v<D, Bytes>) {
    return FieldVal(std::in_place_index<kValD>, std::forward<T>(v).data);
  } else if constexpr (std::is_same_v<D, std::vector<uint8_t>>) {
    return FieldVal(std::in_place_index<kValD>, std::string(v.begin(), v.end()));
  } else if constexpr (std::is_same_v<D, AnyRef>) {
    return FieldVal(std::in_place_index<kValA>, std::forward<T>(v));
  } else if constexpr (std::is_same_v<D, PlainValue>) {
    return NewValPlain(v);
  } else if constexpr (internal::IsVector<D>::value) {
    using E = typename internal::IsVector<D>::Elem;
    if constexpr (std::is_same_v<E, bool>) {
      return FieldVal(NewBoolArray(v));
    } else if constexpr (std::is_integral_v<E> && std::is_signed_v<E>) {
      return FieldVal(NewIntArray(v));
    } else if constexpr (std::is_integral_v<E>) {
      return FieldVal(NewUintArray(v));
    } else if constexpr (std::is_floating_point_v<E>) {
      return FieldVal(NewFloatArray(v));
    } else if constexpr (std::is_same_v<E, std::string>) {
      return FieldVal(NewStringArray(v));
    } else if constexpr (std::is_same_v<E, Bytes>) {
      return FieldVal(NewBytesArray(v));
    } else if constexpr (std::is_same_v<E, PlainValue>) {
      return internal::Packed(NewAnyArray(v));
    } else {
      return FieldVal();
    }
  } else {
    return FieldVal();
  }
}

template <typename T>
FieldRef NewKV(std::string key, T&& value, std::initializer_list<KVOption> opts = {}) {
  auto f = std::make_shared<Field>();
  f->key = std::move(key);
  f->val = NewVal(std::forward<T>(value));
  for (const auto& o : opts) {
    if (f->Kind() == kValS) f->is_tag = o.tag_set;
  }
  return f;
}

// Empty Field records for a point's fields and tags, next to each other
// from `first` on in a shared block; each reference keeps the whole block
// alive. `kvs`, the list of the point record taken for them, holds the field
// records, with room for the tag records that TagRecord hands out
// (PointBlocks::Fields makes them and keeps the record until its NewPoint,
// which then builds on it, or the next Fields).
struct FieldRecords {
  KVs& kvs;
  std::shared_ptr<Field[]> block;
  Field* first = nullptr;
  size_t fields = 0;

  FieldRef TagRecord(size_t t) const { return FieldRef(block, first + fields + t); }
};

// Sets a string tag as KVs::SetTag does, on a list whose first n entries
// are fields sorted by key with no key twice: the first entry of the key
// becomes the tag, else `fresh`, a record nobody else holds, is appended
// for it.
void SetTagAfterSortedFields(KVs& kvs, size_t n, FieldRef fresh, std::string_view key,
                             std::string_view value);

// A tag's key and value.
using TagView = std::pair<std::string_view, std::string_view>;
// SetTagAfterSortedFields of each tag in turn, on records whose list holds
// their fields only, tag t taking TagRecord(t) when it needs a record. Tags
// in strictly ascending key order, as they mostly come, are paired with the
// fields in one walk.
void SetTagsAfterSortedFields(FieldRecords& records, std::span<const TagView> tags);

// One field per entry, in the map's order.
KVs NewKVs(const std::map<std::string, PlainValue>& fields);
// One tag per entry, in the map's order.
KVs NewTags(const std::map<std::string, std::string>& tags);

// The plain value of a Field: its scalar, the unpacked list or dictionary
// (null when unpacking fails), or null without value.
PlainValue Raw(const Field& f);

template <typename T>
KVs& KVs::Add(std::string key, T&& value, std::initializer_list<KVOption> opts) {
  auto f = NewKV(std::move(key), std::forward<T>(value), opts);
  if (!Has(f->key)) push_back(std::move(f));
  return *this;
}

template <typename T>
KVs& KVs::Set(std::string key, T&& value, std::initializer_list<KVOption> opts) {
  return SetKV(NewKV(std::move(key), std::forward<T>(value), opts));
}

}  // namespace qv::point
