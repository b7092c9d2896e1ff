#pragma once
// The line-protocol parser: one point per LF-separated line, with unsigned
// integers (u), base64 byte strings ("..."b) and arrays of every kind. Lines
// that fail never cost the good ones.

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "point/lineproto/errors.h"
#include "point/lineproto/fields.h"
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

// What the scan of a line found, for a reader that builds its own record
// from it instead of walking the line again. Given only for lines that
// start with their measurement and hold no LF, backslash, bracket or byte
// string: there the views are the texts as read, with no escapes to undo.
// The views refer into the body.
struct ScannedLine {
  std::string_view measurement;
  std::span<const std::pair<std::string_view, std::string_view>> tags;  // in key order
  std::span<const ScannedField> fields;                                  // in text order
};

// Takes the points of the lines that parsed, in line order.
class PointSink {
 public:
  // p may be moved from. `scan`, when given, describes p's line and is
  // valid during the call only.
  virtual void Take(Point& p, const ScannedLine* scan) = 0;
  // Whether Take reads the key of a point that comes with its scan (Key and
  // what reads it: tags, name). When it does not, such a point's key may
  // hold its tags in line order instead of key order.
  virtual bool ReadsKeyWithScan() const { return true; }

 protected:
  ~PointSink() = default;
};

// At least as many as the points the body can make (one a line, and no more
// lines than its bytes allow): room to reserve before a parse.
size_t MostPoints(std::string_view body);

// The same parse, handing each point to the sink as its line is parsed.
absl::Status ParsePointsWithPrecision(std::string_view body, const Time& default_time,
                                      std::string_view precision, PointSink& sink);

// Turns on the unsigned values (u suffix). Off at start; never off again.
void EnableUintSupport();

}  // namespace qv::point::lineproto
