#pragma once
// The printing half of the protobuf JSON mapping: the members of an encoded
// message of the point schema, compact, in the order its bytes hold them
// (a repeated member once per run of its entries), with the mapping's value
// forms: 64-bit integers as texts, bytes as padded base64, enums by name,
// floats in their shortest of 15 or 17 digits (NaN and infinities as texts),
// packed values as typed Any objects with "@type" first. Members the schema
// does not know and members of the wrong wire type are skipped; a message
// that ends early ends its object.

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "point/pbjson_schema.h"

namespace qv::point::pbjson {

// Appends the members without the braces, after a comma unless *out ends
// with '{' or '['. On an error *out holds a part of the members.
absl::Status AppendMembers(const MessageType& type, std::string_view bytes, std::string* out);

// A text as a JSON string, in quotes, escaped as the mapping escapes it.
void AppendQuoted(std::string_view text, std::string* out);

}  // namespace qv::point::pbjson
