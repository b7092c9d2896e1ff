#pragma once
// The line-protocol parser: one point per LF-separated line, with unsigned
// integers (u), base64 byte strings ("..."b) and arrays of every kind. Lines
// that fail never cost the good ones.

#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "point/lineproto/errors.h"
#include "point/lineproto/point.h"
#include "point/lineproto/time.h"

namespace qv::point::lineproto {

// Appends the points of every line that parsed to *points, in line order.
// They refer into `body`, which must stay alive and unchanged while they are
// used. Lines without a timestamp take default_time, truncated to the
// precision. A line whose field values do not read (an array element of
// another kind, NaN or Inf in a float array, bad base64) is passed over, as
// the point's reader would pass it, and fails nothing. The error, when any
// line failed, holds one
// "unable to parse '<line>'(pos: N): <cause>" per failed line and a last line
// "with P point parse ok, F points failed", joined by LF.
absl::Status ParsePointsWithPrecision(std::string_view body, const Time& default_time,
                                      std::string_view precision, std::vector<Point>* points);

// Turns on the unsigned values (u suffix). Off at start; never off again.
void EnableUintSupport();

}  // namespace qv::point::lineproto
