#pragma once
// PtWrap: the key view filter conditions read a point through, either a
// point held by reference (which wins when both are set) or a PBPoint decoded
// from bytes. A key's first entry, tag or field, answers; an array, a map or
// an entry without value is found with no value (nil).

#include <optional>
#include <string_view>

#include "absl/status/status.h"
#include "filter/kvs.h"
#include "point/point.h"

namespace qv::feed::aggregate {

class PtWrap : public filter::KVs {
 public:
  PtWrap() = default;
  explicit PtWrap(const point::Point* pt) : pt_(pt) {}

  void SetPoint(const point::Point* pt) { pt_ = pt; }
  // Drops the point, clears the decoded record and decodes the bytes when
  // there are any; a bad encoding is "unmarshal pb point: <cause>".
  absl::Status Reset(std::string_view pb_bytes);

  std::optional<filter::Value> Get(std::string_view key) const override;

 private:
  const point::Point* pt_ = nullptr;
  point::PBPoint pb_;
};

// The filter language's value of one entry.
filter::Value FilterValue(const point::Field& f);

}  // namespace qv::feed::aggregate
