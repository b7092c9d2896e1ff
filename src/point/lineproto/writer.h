#pragma once
// The line-protocol writer: checks a measurement, tags, field values and a
// time, and builds the point whose text the encoders send. Field items are
// written in ascending bytewise key order.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "point/lineproto/fields.h"
#include "point/lineproto/point.h"
#include "point/lineproto/tags.h"
#include "point/lineproto/time.h"

namespace qv::point::lineproto {

// Fails, in this order, on: no fields; a non-zero time outside the point
// time range; an infinite or NaN float field, an empty field key; a series
// key plus field key plus 4 longer than 65535; a value of an unknown type.
// Tags are taken in the order given (callers pass them sorted). The zero
// time makes the point's text leave the time out.
absl::StatusOr<Point> NewPoint(std::string_view name, const Tags& tags, const Fields& fields,
                               const Time& time);

// Appends the field section; empty fields append nothing.
absl::Status MarshalFields(const Fields& fields, std::string& out);

// Appends one item: the escaped key, "=", the value.
absl::Status AppendField(std::string& out, std::string_view key, const FieldValue& value);

}  // namespace qv::point::lineproto
