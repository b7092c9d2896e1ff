#pragma once
// A plain value: what callers hand in to build key-values and what packed
// lists and dictionaries unpack into. Integers and floats are held widened to
// 64 bits; the width a caller used does not matter once a value is stored.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qv::point {

// A byte string, as distinct from text.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

struct PlainValue;
using PlainList = std::vector<PlainValue>;
using PlainMap = std::map<std::string, PlainValue>;

struct PlainValue {
  using Variant = std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool, Bytes,
                               PlainList, PlainMap>;
  Variant v;

  PlainValue() = default;
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> PlainValue(T&& x)
      : v(std::forward<T>(x)) {}                    // NOLINT: implicit by design
  PlainValue(const char* s) : v(std::string(s)) {}  // NOLINT

  bool IsNull() const { return std::holds_alternative<std::monostate>(v); }
  bool operator==(const PlainValue&) const = default;
};

// A short name of the value's kind for error texts ("string", "int64", "list"...).
const char* PlainTypeName(const PlainValue& v);

}  // namespace qv::point
