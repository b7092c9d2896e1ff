#pragma once
// The message types of the point schema as the protobuf JSON mapping sees
// them: each member's number, names and value kind. Packed values and nested
// Any objects may name any of these types, so the printer and the reader
// walk this table rather than the records.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv::point::pbjson {

enum class Kind : uint8_t { kString, kBytes, kInt64, kUint64, kDouble, kBool, kEnum, kMessage };

struct MessageType;

struct Member {
  int number;
  std::string_view name;       // the schema's field name
  std::string_view json_name;  // the JSON name a reader also takes
  std::string_view print_name;
  Kind kind;
  bool repeated = false;
  const MessageType* type = nullptr;  // of a message member (a map's entry type)
  int oneof = -1;                     // index of the member's oneof, or -1
};

struct MessageType {
  std::string_view full_name;
  std::span<const Member> members;
  bool is_any = false;        // google.protobuf.Any, read and printed as a typed object
  bool is_map_entry = false;  // key = 1, value = 2 of a map member

  const Member* ByNumber(int number) const;
  // By JSON name or field name.
  const Member* ByName(std::string_view name) const;
};

extern const MessageType kPBPointType;
extern const MessageType kFieldType;

// The schema's enumeration of metric types, the only one members use.
// The name of a number (false, and its decimal text, when it has none).
bool MetricTypeName(int32_t number, std::string* name);
bool MetricTypeNumber(std::string_view name, int32_t* number);

inline constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com/";
// The type of a type URL, as the schema's resolver finds it: null when the
// prefix or the type is not the schema's.
const MessageType* TypeOfUrl(std::string_view type_url);

}  // namespace qv::point::pbjson
