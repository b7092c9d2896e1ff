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

}  // namespace qv::point
