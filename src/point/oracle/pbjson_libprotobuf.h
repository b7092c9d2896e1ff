#pragma once
// The protobuf JSON mapping of a point record through libprotobuf's own JSON
// utilities over the record's schema: the reference the hand-written mapping
// is held to. Same contract as PBPointToJson and PBPointFromJson.

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "point/pb.h"

namespace qv::point::oracle {

absl::StatusOr<std::string> LibprotobufPointToJson(const PBPoint& pt, bool pretty);
absl::Status LibprotobufPointFromJson(std::string_view json, PBPoint* pt);

}  // namespace qv::point::oracle
