#pragma once
// Records of one key-value (Field), of one packed-list element (BasicTypes)
// and of the well-known Any that carries packed lists and maps, with their
// wire operations. Bytes are fixed by the schema: members in ascending number
// except that a Field's value goes after unit and before description; a set
// value is written even at zero; unknown fields are dropped on reading (Any
// keeps them and writes them back).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "absl/status/status.h"
#include "point/enums.h"
#include "point/rare_text.h"
#include "point/wire.h"

namespace qv::point {

// Wire operations every record offers; T supplies Size() and WriteBack().
template <typename T>
class Message {
 public:
  // A new buffer of exactly Size() bytes.
  std::string Marshal() const;
  // Writes into the first Size() bytes of buf; returns the count.
  size_t MarshalTo(char* buf) const;
  // Writes so that the encoding ends at buf + len; bytes in front are untouched.
  size_t MarshalToSizedBuffer(char* buf, size_t len) const;
};

// Declares the operations of a record type T beside those of Message<T>.
#define QV_POINT_RECORD_OPS(T)                   \
  size_t Size() const;                           \
  void WriteBack(wire::BackWriter& w) const;     \
  absl::Status Unmarshal(std::string_view data); \
  bool Equal(const T& o) const;                  \
  std::string String() const;                    \
  std::string LiteralString() const;             \
  void Reset() { *this = T(); }

// Alternative positions, shared by Field::val and BasicTypes::x in the
// declaration order I, U, F, B, D, S (A only for Field).
enum ValIndex : size_t { kValNone = 0, kValI, kValU, kValF, kValB, kValD, kValS, kValA };

struct Any : Message<Any> {
  std::string type_url;
  std::string value;
  std::string unknown;  // fields Any does not know, kept and written back after

  QV_POINT_RECORD_OPS(Any)
};
using AnyRef = std::shared_ptr<Any>;

// D may be absent (nullopt), as distinct from empty; an absent D is not written.
using Scalar = std::variant<std::monostate, int64_t, uint64_t, double, bool,
                            std::optional<std::string>, std::string>;

struct BasicTypes : Message<BasicTypes> {
  Scalar x;

  QV_POINT_RECORD_OPS(BasicTypes)
};

// A's Any may be absent (null), in which case nothing is written.
using FieldVal = std::variant<std::monostate, int64_t, uint64_t, double, bool,
                              std::optional<std::string>, std::string, AnyRef>;

struct Field : Message<Field> {
  std::string key;
  FieldVal val;
  bool is_tag = false;
  MetricType type = MetricType::UNSPECIFIED;
  RareText unit;
  RareText description;

  QV_POINT_RECORD_OPS(Field)

  ValIndex Kind() const { return static_cast<ValIndex>(val.index()); }
};
using FieldRef = std::shared_ptr<Field>;

// Text of a value alternative alone ("&Field_I{I:1,}", "<nil>" when none).
std::string ValString(const FieldVal& v);

// Equality of possibly absent records: an absent one equals only an absent one.
template <typename T>
bool EqualRef(const T* a, const T* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a == b || a->Equal(*b);
}

template <typename T>
std::string Message<T>::Marshal() const {
  std::string out(static_cast<const T*>(this)->Size(), '\0');
  MarshalToSizedBuffer(out.data(), out.size());
  return out;
}

template <typename T>
size_t Message<T>::MarshalTo(char* buf) const {
  return MarshalToSizedBuffer(buf, static_cast<const T*>(this)->Size());
}

template <typename T>
size_t Message<T>::MarshalToSizedBuffer(char* buf, size_t len) const {
  wire::BackWriter w(buf, buf + len);
  static_cast<const T*>(this)->WriteBack(w);
  return w.Written();
}

}  // namespace qv::point
