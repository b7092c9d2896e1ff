#pragma once
// Field values of line-protocol points: the kinds a field text can have, and
// the decoded values (Fields) that the reader produces and the writer takes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::point::lineproto {

// The kind of a field value; the numbers are part of the contract.
enum class FieldType : int {
  Integer = 0,
  Float = 1,
  Boolean = 2,
  String = 3,
  None = 4,  // no usable value (empty, NaN, +Inf, -Inf, "[]", unknown forms)
  Unsigned = 5,
  IntegerArray = 6,
  FloatArray = 7,
  BooleanArray = 8,
  StringArray = 9,
  UnsignedArray = 10,
  Binary = 11,
  BinaryArray = 12,
};

// One field of a field section before its value is converted: key and value
// as they stand in the section, and the value's kind.
struct ScannedField {
  std::string_view key;
  std::string_view raw;
  FieldType type;
};

// A byte string, written in base64; null (absent) bytes write nothing, empty
// ones write two quotes and b.
struct Bytes {
  std::string data;
  bool null = false;

  static Bytes Null() { return Bytes{{}, true}; }
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A value the writer cannot write; it fails with "unknown type <type_name>".
struct UnknownType {
  std::string type_name;
  friend bool operator==(const UnknownType&, const UnknownType&) = default;
};

// One element of a list of mixed types; std::monostate writes nothing.
using AnyElement =
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Bytes>;

// Narrower integers and 32-bit floats are given widened: they are written the
// same way. std::monostate is an absent value (written as nothing after "=").
using FieldValue = std::variant<std::monostate, int64_t, double, bool, std::string, uint64_t, Bytes,
                                std::vector<int64_t>, std::vector<double>, std::vector<bool>,
                                std::vector<std::string>, std::vector<uint64_t>, std::vector<Bytes>,
                                std::vector<AnyElement>, UnknownType>;

// Field key to value, in ascending bytewise key order.
using Fields = std::map<std::string, FieldValue, std::less<>>;

}  // namespace qv::point::lineproto
