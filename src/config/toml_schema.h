#pragma once
// How a record that lives in a TOML file lists its keys.
//
// Each such record declares its keys once, in declaration order (which is the
// order the file shows them), in a free function found by argument-dependent
// lookup:
//
//   template <class V, RecordOf<Foo> R>
//   void TomlFields(V& v, R& r) {
//     v.Always("enable", r.Enable);    // written whatever its value
//     v.IfNonEmpty("path", r.Path);    // left out when "", false, 0 or empty
//     v.IfNonZero("rotate", r.Rotate); // left out when 0
//   }
//
// The writer, the reader and the emptiness test are visitors over that one
// list, so a key cannot be written under one name and read under another.
// Members that are not listed exist only in memory.
//
// Member kinds: std::string, bool, int64_t, uint64_t, double, absl::Duration
// (Go duration text in the file), StringList, string-keyed std::map of text,
// StringList or TomlScalar, another record, and a std::vector of records
// (an array of tables). std::optional (or std::unique_ptr for a record) adds
// presence: an absent value is never written; a present empty list is written
// `key = []` and a present empty table as its bare header.

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "absl/time/time.h"

namespace qv::config {

using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
// A value of a free-form table whose values may be of any scalar kind.
using TomlScalar = std::variant<bool, int64_t, double, std::string>;

// R is T or const T: one key list serves the writer (const) and the reader.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

enum class WriteRule { kAlways, kIfNonEmpty, kIfNonZero };

// Gives a visitor the three declaration verbs over one Field(key, member,
// rule) of its own.
template <class Derived>
class FieldVisitor {
 public:
  template <class T>
  void Always(std::string_view key, T& member) {
    Self().Field(key, member, WriteRule::kAlways);
  }
  template <class T>
  void IfNonEmpty(std::string_view key, T& member) {
    Self().Field(key, member, WriteRule::kIfNonEmpty);
  }
  template <class T>
  void IfNonZero(std::string_view key, T& member) {
    Self().Field(key, member, WriteRule::kIfNonZero);
  }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

namespace schema {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

// A visitor that accepts every declaration and does nothing: it detects
// records.
struct Probe : FieldVisitor<Probe> {
  template <class T>
  void Field(std::string_view, T&, WriteRule) {}
};

template <class T>
concept Record = requires(Probe& p, T& t) {
  TomlFields(p, t);
};

// True when a value counts as empty for the kIfNonEmpty rule and for the
// "every key empty" test of a whole sub-record.
template <class T>
bool IsEmptyValue(const T& v);

struct EmptinessVisitor : FieldVisitor<EmptinessVisitor> {
  bool empty = true;
  template <class T>
  void Field(std::string_view, const T& member, WriteRule) {
    if (empty && !IsEmptyValue(member)) empty = false;
  }
};

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (IsOptional<T>::value || IsUniquePtr<T>::value) {
    return !v || IsEmptyValue(*v);
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, absl::Duration>) {
    return v == absl::ZeroDuration();
  } else if constexpr (std::is_same_v<T, TomlScalar>) {
    return std::visit([](const auto& x) { return IsEmptyValue(x); }, v);
  } else {
    static_assert(Record<T>, "unsupported member kind");
    EmptinessVisitor e;
    TomlFields(e, v);
    return e.empty;
  }
}

}  // namespace schema
}  // namespace qv::config
