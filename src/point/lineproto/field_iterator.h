#pragma once
// Walks the fields of a field section one by one, classifying each value's
// kind from its text and converting it on demand. The value operations do not
// check the kind: each parses the raw value as its own kind is written, so
// using one on another kind's value normally gives an error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "point/lineproto/fields.h"

namespace qv::point::lineproto {

class FieldIterator {
 public:
  // Binds to a field section (which must outlive the walk) and goes back
  // before its first field.
  void Reset(std::string_view fields);
  void Reset() { Reset(fields_); }
  // Steps to the next field; false past the last one.
  bool Next();

  // The current field key, unescaped; valid until the next step.
  std::string_view FieldKey() const { return key_in_buf_ ? std::string_view(keybuf_) : key_; }
  // Whether FieldKey() is a copy (the key held escapes) rather than a view
  // into the section.
  bool FieldKeyCopied() const { return key_in_buf_; }
  FieldType Type() const { return type_; }
  // The current value's text as it stands in the section.
  std::string_view RawValue() const { return value_; }

  std::string StringValue() const;
  absl::StatusOr<int64_t> IntegerValue() const;
  absl::StatusOr<uint64_t> UnsignedValue() const;
  absl::StatusOr<double> FloatValue() const;
  absl::StatusOr<bool> BooleanValue() const;
  absl::StatusOr<Bytes> BinaryValue() const;
  absl::StatusOr<std::vector<int64_t>> IntegerArrayValue() const;
  absl::StatusOr<std::vector<uint64_t>> UnsignedArrayValue() const;
  absl::StatusOr<std::vector<double>> FloatArrayValue() const;
  absl::StatusOr<std::vector<bool>> BooleanArrayValue() const;
  std::vector<std::string> StringArrayValue() const;
  absl::StatusOr<std::vector<Bytes>> BinaryArrayValue() const;
  // Converts the current value as its kind is written into *out; a string
  // *out already holds keeps its memory. A value that does not convert fails
  // with "unable to unmarshal field <key>: <cause>" ("binary field" and
  // "binary array field" for those kinds). Kind None leaves *out unchanged.
  absl::Status Decode(FieldValue* out) const;
  // Decode for a field read earlier: its key, kind and raw value as the
  // iterator gave them.
  static absl::Status DecodeValue(std::string_view key, FieldType type, std::string_view raw,
                                  FieldValue* out);

 private:
  std::string_view fields_;
  size_t start_ = 0;  // offset of the current field
  size_t end_ = 0;    // offset of the next field
  std::string_view key_;
  std::string keybuf_;  // reused for keys that hold escapes
  std::string_view value_;
  FieldType type_ = FieldType::None;
  bool key_in_buf_ = false;
  bool has_backslash_ = false;  // whether any key of the section can hold escapes
  bool plain_ = false;          // the section holds no backslash and no bracket
};

// The kind of a raw field value.
FieldType DetectValueType(std::string_view value);

}  // namespace qv::point::lineproto
