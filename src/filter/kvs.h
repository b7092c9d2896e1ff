#pragma once
// The key source a condition is evaluated against: one lookup by exact,
// case-sensitive key name. Text and byte values view data owned by the
// source, which must not change during one Eval; one Eval asks a key once and
// reuses the answer for every comparison that names it (of a set naming more
// than 64 keys, the further ones are asked each time).

#include <cstdint>
#include <optional>
#include <string_view>

namespace re2 {
class RE2;
}

namespace qv::filter {

struct Value {
  enum class Kind { kNil, kText, kInt, kUint, kFloat, kBool, kBytes, kPattern, kOther };

  static Value Nil() { return {}; }
  static Value Text(std::string_view s) { return Value{Kind::kText, s}; }
  static Value Bytes(std::string_view s) { return Value{Kind::kBytes, s}; }
  static Value Int(int64_t v) { return Value{Kind::kInt, {}, v}; }
  static Value Uint(uint64_t v) { return Value{Kind::kUint, {}, 0, v}; }
  static Value Float(double v) { return Value{Kind::kFloat, {}, 0, 0, v}; }
  static Value Bool(bool v) { return Value{Kind::kBool, {}, 0, 0, 0, v}; }
  static Value Pattern(const re2::RE2* re) { return Value{Kind::kPattern, {}, 0, 0, 0, false, re}; }
  // A value of a kind no literal can equal (an array field, say).
  static Value Other() { return Value{Kind::kOther}; }

  Kind kind = Kind::kNil;
  std::string_view text;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  const re2::RE2* re = nullptr;
};

// The kind's name as log lines show it ("string", "int64", ...).
std::string_view KindName(Value::Kind kind);

class KVs {
 public:
  virtual ~KVs() = default;
  // The value of `key`, or nothing when the key is missing.
  virtual std::optional<Value> Get(std::string_view key) const = 0;
};

}  // namespace qv::filter
