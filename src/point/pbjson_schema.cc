/*
 * Holds constant tables describing the messages of the point schema, and the lookups that search
 * them. A message type refers to its member table, and a member of message kind refers back to a
 * type, so a walk can go from a point to its fields and on to a nested Any. Type URLs resolve to a
 * type here, whose members are then found by number or by name. The tables are constants, so
 * returned pointers stay valid for the whole program.
 */
#include "point/pbjson_schema.h"

#include <optional>
#include <string>

#include "point/enums.h"

namespace qv::point::pbjson {

namespace {

using K = Kind;

// Declared ahead because the member tables take these addresses, while the definitions further
// down need the tables first.
extern const MessageType kBasicTypesType;
extern const MessageType kAnyType;
extern const MessageType kMapEntryType;
extern const MessageType kWarnType;
extern const MessageType kDebugType;

constexpr Member kAnyMembers[] = {
    {1, "type_url", "typeUrl", "typeUrl", K::kString},
    {2, "value", "value", "value", K::kBytes},
};
constexpr Member kDebugMembers[] = {{1, "info", "info", "info", K::kString}};
constexpr Member kAnyDemoMembers[] = {{1, "demo", "demo", "demo", K::kString}};
// The trailing 0 puts all six in the same oneof, so i and f cannot both be set in one value.
constexpr Member kBasicTypesMembers[] = {
    {1, "i", "i", "i", K::kInt64, false, nullptr, 0},
    {2, "u", "u", "u", K::kUint64, false, nullptr, 0},
    {3, "f", "f", "f", K::kDouble, false, nullptr, 0},
    {4, "b", "b", "b", K::kBool, false, nullptr, 0},
    {5, "d", "d", "d", K::kBytes, false, nullptr, 0},
    {6, "s", "s", "s", K::kString, false, nullptr, 0},
};
constexpr Member kArrayMembers[] = {
    {1, "arr", "arr", "arr", K::kMessage, true, &kBasicTypesType},
};
constexpr Member kMapEntryMembers[] = {
    {1, "key", "key", "key", K::kString},
    {2, "value", "value", "value", K::kMessage, false, &kBasicTypesType},
};
// A map is modelled as a repeated entry message; the is_map_entry mark on the entry's type tells
// it from a plain list such as arr.
constexpr Member kMapMembers[] = {
    {1, "map", "map", "map", K::kMessage, true, &kMapEntryType},
};
// Table order is print order, not number order: s has number 11 but stands among the value
// members, so it is printed right after key and before is_tag, number 8. The seven value members
// share oneof 0.
constexpr Member kFieldMembers[] = {
    {1, "key", "key", "key", K::kString},
    {2, "i", "i", "i", K::kInt64, false, nullptr, 0},
    {3, "u", "u", "u", K::kUint64, false, nullptr, 0},
    {4, "f", "f", "f", K::kDouble, false, nullptr, 0},
    {5, "b", "b", "b", K::kBool, false, nullptr, 0},
    {6, "d", "d", "d", K::kBytes, false, nullptr, 0},
    {11, "s", "s", "s", K::kString, false, nullptr, 0},
    {7, "a", "a", "a", K::kMessage, false, &kAnyType, 0},
    {8, "is_tag", "isTag", "is_tag", K::kBool},
    {9, "type", "type", "type", K::kEnum},
    {10, "unit", "unit", "unit", K::kString},
    {12, "description", "description", "description", K::kString},
};
constexpr Member kWarnMembers[] = {
    {1, "type", "type", "type", K::kString},
    {2, "msg", "message", "message", K::kString},
};
constexpr Member kPBPointMembers[] = {
    {1, "name", "name", "name", K::kString},
    {2, "fields", "fields", "fields", K::kMessage, true, &kFieldType},
    {3, "time", "time", "time", K::kInt64},
    {4, "warns", "warns", "warns", K::kMessage, true, &kWarnType},
    {5, "debugs", "debugs", "debugs", K::kMessage, true, &kDebugType},
};
constexpr Member kPBPointsMembers[] = {
    {1, "arr", "arr", "arr", K::kMessage, true, &kPBPointType},
};

constexpr MessageType kAnyType{"google.protobuf.Any", kAnyMembers, /*is_any=*/true};
constexpr MessageType kDebugType{"point.Debug", kDebugMembers};
constexpr MessageType kAnyDemoType{"point.AnyDemo", kAnyDemoMembers};
constexpr MessageType kBasicTypesType{"point.BasicTypes", kBasicTypesMembers};
constexpr MessageType kArrayType{"point.Array", kArrayMembers};
constexpr MessageType kMapEntryType{"point.Map.MapEntry", kMapEntryMembers, false,
                                    /*is_map_entry=*/true};
constexpr MessageType kMapType{"point.Map", kMapMembers};
constexpr MessageType kWarnType{"point.Warn", kWarnMembers};
constexpr MessageType kPBPointsType{"point.PBPoints", kPBPointsMembers};

// TypeOfUrl searches only this list, so a new message type must be added here before a type URL
// can name it.
constexpr const MessageType* kAllTypes[] = {
    &kAnyType, &kDebugType, &kAnyDemoType, &kBasicTypesType, &kArrayType,    &kMapEntryType,
    &kMapType, &kFieldType, &kWarnType,    &kPBPointType,    &kPBPointsType,
};

}  // namespace

// These two stay outside the unnamed namespace because the header declares them extern; that
// declaration gives them external linkage despite constexpr.
constexpr MessageType kFieldType{"point.Field", kFieldMembers};
constexpr MessageType kPBPointType{"point.PBPoint", kPBPointMembers};

const Member* MessageType::ByNumber(int number) const {
  for (const Member& m : members) {
    if (m.number == number) return &m;
  }
  return nullptr;
}

const Member* MessageType::ByName(std::string_view name) const {
  for (const Member& m : members) {
    // Both "isTag" and "is_tag" find member 8. print_name is not compared, so a printed spelling
    // reads back only if it equals one of these two.
    if (m.json_name == name || m.name == name) return &m;
  }
  return nullptr;
}

bool MetricTypeName(int32_t number, std::string* name) {
  *name = String(static_cast<MetricType>(number));
  // The text is written in either case; looking it up again tells a real name from the decimal
  // text of an unnamed number.
  return MetricTypeValue(*name).has_value();
}

bool MetricTypeNumber(std::string_view name, int32_t* number) {
  std::optional<MetricType> v = MetricTypeValue(name);
  // On an unknown name *number keeps its old value.
  if (v) *number = static_cast<int32_t>(*v);
  return v.has_value();
}

const MessageType* TypeOfUrl(std::string_view type_url) {
  // A URL shorter than the prefix just yields a shorter piece and fails the comparison.
  // "type.googleapis.com/point.Field" leaves "point.Field", matched exactly.
  if (type_url.substr(0, kTypeUrlPrefix.size()) != kTypeUrlPrefix) return nullptr;
  std::string_view name = type_url.substr(kTypeUrlPrefix.size());
  for (const MessageType* t : kAllTypes) {
    if (t->full_name == name) return t;
  }
  return nullptr;
}

}  // namespace qv::point::pbjson
