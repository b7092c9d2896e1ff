#pragma once
// The plain JSON point form {"measurement","tags","fields","time"} that people
// and simple clients write, and JSON bodies: arrays of points each in the
// plain form or in the protobuf JSON mapping (see Point::MarshalJSON).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "point/options.h"
#include "point/plain_value.h"
#include "point/point.h"

namespace qv::base {
class JsonWriter;
}

namespace qv::point {

struct JSONPoint {
  std::string measurement;
  std::map<std::string, std::string> tags;  // left out when empty
  std::optional<PlainMap> fields;           // null when absent
  int64_t time = 0;                         // Unix ns; left out when 0

  // Built under the options, a non-zero time winning over theirs (0 leaves
  // the time to the options: the current time by default). ErrNoFields when
  // there are no fields.
  absl::StatusOr<PointRef> Point(const std::vector<Option>& opts = {}) const;
  // Members in declaration order, dictionary keys in byte order, bytes as
  // base64; a NaN or infinite float fails.
  absl::StatusOr<std::string> Marshal() const;
};

// A plain value as JSON: dictionary keys in byte order, bytes as base64.
void WritePlainValue(base::JsonWriter& w, const PlainValue& v);

// The plain form of a decoded JSON object: unknown members ignored, numbers
// in fields read as floats.
absl::StatusOr<JSONPoint> ParseJSONPoint(std::string_view json);

// A JSON array of points; null entries are written as null.
absl::StatusOr<std::string> MarshalJSONPoints(const std::vector<PointRef>& pts);
// A JSON array whose elements each read by Point::UnmarshalJSON.
absl::StatusOr<std::vector<PointRef>> UnmarshalJSONPoints(std::string_view body);
// The same for a caller that checks every point under next afterwards;
// *settled marks the points (one entry each, or fewer: the rest unmarked)
// that already stand as that check leaves them. Without next or settled it
// is the call above.
absl::StatusOr<std::vector<PointRef>> UnmarshalJSONPoints(std::string_view body, const Cfg* next,
                                                          std::vector<bool>* settled);

}  // namespace qv::point
