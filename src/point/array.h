#pragma once
// Packed list and dictionary values: an Array or Map of scalars serialised
// into an Any (type URL "type.googleapis.com/point.Array" or ".../point.Map")
// that a Field holds as its A value. Two process-wide switches, read afresh on
// every call, decide whether lists may mix element kinds and whether
// dictionaries are allowed at all; both are off at start.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "absl/status/statusor.h"
#include "point/field.h"
#include "point/packed.h"
#include "point/plain_value.h"

namespace qv::point {

inline constexpr std::string_view kArrayTypeURL = "type.googleapis.com/point.Array";
inline constexpr std::string_view kMapTypeURL = "type.googleapis.com/point.Map";

void SetMixedArrayEnabled(bool on);
bool MixedArrayEnabled();
void SetDictEnabled(bool on);
bool DictEnabled();

// Serialises an Array or a Map into a new Any.
AnyRef PackArray(const Array& a);
AnyRef PackMap(const Map& m);

absl::StatusOr<Array> NewArray(const PlainList& list);
absl::StatusOr<AnyRef> NewAnyArray(const PlainList& list);
// Error when the array mixes element kinds while mixed lists are off.
absl::Status CheckMixTypedArray(const Array& a);
// Dictionary of scalars; null values give entries without element.
absl::StatusOr<Map> NewMap(const PlainMap& m);
// Unpacks a packed value: a list, a dictionary, or null for an empty list
// while mixed lists are off.
absl::StatusOr<PlainValue> AnyRaw(const Any* a);
// The same with the dictionary permission given by the caller instead of the
// process-wide switch (script points always allow dictionaries, whatever
// other users of the point model are configured to see).
absl::StatusOr<Map> NewMap(const PlainMap& m, bool dict_allowed);
absl::StatusOr<PlainValue> AnyRaw(const Any* a, bool dict_allowed);

// Typed list constructors: one element per item, widened to 64 bits. They
// cannot fail (lists of 8-bit unsigned integers are byte strings, not lists).
AnyRef NewBoolArray(const std::vector<bool>& list);
AnyRef NewStringArray(const std::vector<std::string>& list);
AnyRef NewBytesArray(const std::vector<Bytes>& list);

namespace internal {
template <typename T, typename Convert>
AnyRef PackEach(const std::vector<T>& list, Convert&& convert) {
  Array a;
  a.arr.reserve(list.size());
  for (const auto& v : list) a.arr.push_back(convert(v));
  return PackArray(a);
}
}  // namespace internal

template <typename T>
requires(std::is_integral_v<T>&& std::is_signed_v<T>) AnyRef
    NewIntArray(const std::vector<T>& list) {
  return internal::PackEach(list, [](T v) { return BasicTypes{{}, static_cast<int64_t>(v)}; });
}

template <typename T>
requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool> &&
         sizeof(T) > 1) AnyRef NewUintArray(const std::vector<T>& list) {
  return internal::PackEach(list, [](T v) { return BasicTypes{{}, static_cast<uint64_t>(v)}; });
}

template <typename T>
requires std::is_floating_point_v<T> AnyRef NewFloatArray(const std::vector<T>& list) {
  return internal::PackEach(list, [](T v) { return BasicTypes{{}, static_cast<double>(v)}; });
}

}  // namespace qv::point
