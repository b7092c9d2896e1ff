#pragma once
// The compact protobuf codec: appends points one by one to an encoded PBPoints
// payload (one 0x0A element per point, every scalar and string written even
// when zero or empty), walks a payload's elements without decoding them, and
// decodes a whole payload into checked points. Payloads are interchangeable
// with those of PBPoints::Marshal. Decoded points own copies of their texts,
// so they may outlive the payload.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "point/pb.h"
#include "point/point.h"

namespace qv::point {

// A null point (or record) leaves the payload unchanged.
void AppendPointToPBPointsPayload(std::string& payload, const Point* pt);
void AppendPBPointToPBPointsPayload(std::string& payload, const PBPoint* rec);

// fn sees each element's encoded PBPoint, a view into the payload, and answers
// whether to go on. A null fn walks nothing.
absl::Status WalkPBPointsPayload(std::string_view payload,
                                 const std::function<bool(std::string_view)>& fn);

// Every element decoded and checked under the default options (a negative
// time becomes the current time); the decoded warnings and debug notes replace
// the checker's. The first bad element fails the whole payload.
absl::StatusOr<std::vector<PointRef>> UnmarshalPoints(std::string_view payload);

}  // namespace qv::point
