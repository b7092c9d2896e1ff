#pragma once
// Point: the record every producer and consumer of data passes around. Its
// content (name, key-values, time in Unix ns, warnings, debug notes) lives in
// a shared PBPoint so encoders can nest it without a copy; flags mark how it
// was made.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "point/kvs.h"
#include "point/options.h"
#include "point/pb.h"

namespace qv::point {

// Flag bit indexes.
inline constexpr int FlagProtobuf = 2;  // written in the protobuf JSON form
inline constexpr int FlagChecked = 4;   // the checker ran
inline constexpr int FlagPooled = 8;    // taken from a point pool

// Comparison options of EqualWithReason.
struct EqOpt {
  bool with_measurement = true;
  std::vector<std::string> exclude_keys;  // "time" also skips the time comparison
};
using EqualOption = std::function<void(EqOpt&)>;
EqualOption EqualWithoutMeasurement();
EqualOption EqualExcludeKeys(std::vector<std::string> keys);

class Point {
 public:
  Point() : pt_(std::make_shared<point::PBPoint>()) {}
  explicit Point(PBPointRef pt) : pt_(std::move(pt)) {}

  const std::string& Name() const { return pt_->name; }
  void SetName(std::string name) { pt_->name = std::move(name); }
  point::KVs& KVs() { return pt_->fields; }
  const point::KVs& KVs() const { return pt_->fields; }
  int64_t UnixNano() const { return pt_->time; }
  void SetUnixNano(int64_t ns) { pt_->time = ns; }
  std::vector<Warn>& Warns() { return pt_->warns; }
  const std::vector<Warn>& Warns() const { return pt_->warns; }
  // The content record itself, not a copy.
  const PBPointRef& PB() const { return pt_; }

  // Bits of 64 and above change nothing and test false.
  void SetFlag(int i) {
    if (i >= 0 && i < 64) flags_ |= uint64_t{1} << i;
  }
  void ClearFlag(int i) {
    if (i >= 0 && i < 64) flags_ &= ~(uint64_t{1} << i);
  }
  bool HasFlag(int i) const { return i >= 0 && i < 64 && (flags_ >> i) & 1; }
  uint64_t Flags() const { return flags_; }

  // Whether two points carry the same name, time, tags and fields (warnings,
  // debug notes and flags aside); the reason names the first difference.
  std::pair<bool, std::string> EqualWithReason(const Point* other,
                                               const std::vector<EqualOption>& opts = {}) const;
  bool Equal(const Point* other, const std::vector<EqualOption>& opts = {}) const {
    return EqualWithReason(other, opts).first;
  }

  // Series identity: the name, then each tag's key and value in key order.
  std::string HashStr() const;
  std::string MD5() const;     // 32 lower-case hex digits of HashStr
  std::string Sha256() const;  // 64 lower-case hex digits of HashStr
  // One MD5 per field, in list order, of HashStr followed by the field's key.
  std::vector<std::string> TimeSeriesHash() const;

 private:
  uint64_t flags_ = 0;
  PBPointRef pt_;
};

// Builds a point from a name and a key-value list (taken over) under the
// options: extra tags, FlagProtobuf when the encoding is protobuf, the checker
// when precheck is on, the time (a negative timestamp means now). Never fails.
PointRef NewPoint(std::string name, KVs kvs, const std::vector<Option>& opts = {});

// The map form: ErrNoFields when fields is empty; a tag replaces a field of
// the same key in the field's slot.
absl::StatusOr<PointRef> NewPointDeprecated(std::string name,
                                            const std::map<std::string, std::string>& tags,
                                            const std::map<std::string, PlainValue>& fields,
                                            const std::vector<Option>& opts = {});

}  // namespace qv::point
