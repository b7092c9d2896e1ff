#pragma once
// The reading half of the protobuf JSON mapping: one JSON object read
// strictly against a message type of the point schema and written out as
// that message's encoding, members in the order the text gives them.
//
// Members go by JSON name or field name; an unknown member, a second member
// of a oneof, a repeated map key and any text after the object fail. Null
// members are left out. 64-bit integers read from numbers or texts, floats
// also from "NaN", "Infinity" and "-Infinity", enums by name or number,
// bytes from base64 and flags from true or false (or texts such as "yes").
// An Any object names its type in "@type", anywhere among its members.

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "point/pbjson_schema.h"

namespace qv::point::pbjson {

absl::Status JsonToBinary(const MessageType& type, std::string_view json, std::string* binary);

}  // namespace qv::point::pbjson
