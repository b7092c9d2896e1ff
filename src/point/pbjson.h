#pragma once
// The protobuf JSON mapping (pbjson) of a point record, as every proto3 peer
// reads and writes it: members under their JSON names, 64-bit integers as
// texts, bytes as base64, packed values as typed Any objects.

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "point/pb.h"

namespace qv::point {

// Compact, or indented by two blanks per level.
absl::StatusOr<std::string> PBPointToJson(const PBPoint& pt, bool pretty);
// Strict: an unknown member fails. The record is filled only on success.
absl::Status PBPointFromJson(std::string_view json, PBPoint* pt);

// The members (no braces) of an encoded point.PBPoint or point.Field (as
// field_type says) in the order of the bytes, after a comma unless *out
// ends with '{' or '['.
using PBMembersPrinter = absl::Status (*)(bool field_type, const std::string& bytes,
                                          std::string* out);
// PBPointToJson with another printer of the encoded parts.
absl::StatusOr<std::string> PBPointToJsonWith(const PBPoint& pt, bool pretty,
                                              PBMembersPrinter print);

}  // namespace qv::point
