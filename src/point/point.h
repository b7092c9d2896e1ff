#pragma once
// Point: the record every producer and consumer of data passes around. Its
// content (name, key-values, time in Unix ns, warnings, debug notes) lives in
// a shared PBPoint so encoders can nest it without a copy; flags mark how it
// was made.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "point/encoding.h"
#include "point/kvs.h"
#include "point/lineproto/field_store.h"
#include "point/lineproto/point.h"
#include "point/new_kv.h"
#include "point/options.h"
#include "point/pb.h"

namespace qv::point {

// Flag bit indexes.
inline constexpr int FlagProtobuf = 2;  // written in the protobuf JSON form
inline constexpr int FlagChecked = 4;   // the checker ran
inline constexpr int FlagPooled = 8;    // taken from a point pool
// Internal to the decoder: the time came from the request, not the body, so
// the request's precision must not scale it.
inline constexpr int FlagDefaultTime = 9;

// Comparison options of EqualWithReason.
struct EqOpt {
  bool with_measurement = true;
  std::vector<std::string> exclude_keys;  // "time" also skips the time comparison
};
using EqualOption = std::function<void(EqOpt&)>;
EqualOption EqualWithoutMeasurement();
EqualOption EqualExcludeKeys(std::vector<std::string> keys);

struct KnownList;
class PointBlocks;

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
  const PBPointRef& PBPoint() const { return pt_; }

  // Reading. Lookups stop at the first entry of a key: a typed getter gives
  // nothing when that entry holds another kind, whatever later entries hold.
  absl::Time Time() const { return absl::FromUnixNanos(pt_->time); }
  point::KVs Tags() const { return pt_->fields.Tags(); }
  point::KVs Fields() const { return pt_->fields.Fields(); }
  PlainValue Get(std::string_view key) const;  // null when absent
  std::optional<int64_t> GetI(std::string_view key) const;
  std::optional<uint64_t> GetU(std::string_view key) const;
  std::optional<double> GetF(std::string_view key) const;
  std::optional<bool> GetB(std::string_view key) const;
  std::optional<std::string> GetS(std::string_view key) const;
  std::optional<std::string> GetD(std::string_view key) const;
  std::optional<AnyRef> GetA(std::string_view key) const;
  std::string GetTag(std::string_view key) const { return pt_->fields.GetTag(key); }
  std::map<std::string, std::string> MapTags() const;  // later entries win
  std::map<std::string, PlainValue> KVMap() const;     // later entries win
  PlainMap InfluxFields() const { return pt_->fields.InfluxFields(); }
  lineproto::Tags InfluxTags() const { return pt_->fields.InfluxTags(); }
  point::Keys Keys() const;  // sorted by name
  // The estimate batches are cut by: neither the protobuf nor the text size.
  size_t Size() const;
  size_t LPSize() const;  // 0 when the point has no line-protocol form
  size_t PBSize() const { return pt_->Size(); }

  // Changing; each works on the point's own list.
  template <typename T>
  Point& Add(std::string key, T&& value) {
    pt_->fields.Add(std::move(key), std::forward<T>(value));
    return *this;
  }
  template <typename T>
  Point& Set(std::string key, T&& value) {
    pt_->fields.Set(std::move(key), std::forward<T>(value));
    return *this;
  }
  template <typename T>
  Point& MustAdd(std::string key, T&& value) {
    return Set(std::move(key), std::forward<T>(value));
  }
  Point& AddTag(std::string key, std::string value);
  Point& SetTag(std::string key, std::string value);
  Point& Del(std::string_view key);
  // An existing key keeps its entry (SetKVs alike); MustAddKVs replaces it.
  Point& AddKVs(const std::vector<FieldRef>& kvs);
  Point& SetKVs(const std::vector<FieldRef>& kvs) { return AddKVs(kvs); }
  Point& MustAddKVs(const std::vector<FieldRef>& kvs);
  // New tag records from the keys and string values (empty when not a string).
  Point& CopyTags(std::span<const FieldRef> kvs);
  // New field records from the keys and plain values; tags become fields.
  Point& CopyField(std::span<const FieldRef> kvs);
  void AddDebug(point::Debug d) { pt_->debugs.push_back(std::move(d)); }
  void SetTime(absl::Time t) { pt_->time = absl::ToUnixNanos(t); }
  // Flags cleared, then ClearContent.
  void Reset();
  // Name, list, warnings and notes emptied (storage kept), time 0; flags kept.
  void ClearContent();

  // Texts.
  std::string Pretty() const;
  std::string WarnsPretty() const;

  // Conversions.
  absl::StatusOr<lineproto::Point> LPPoint() const;
  // LPPoint for points known to be valid; a failure is a programming error
  // and throws std::logic_error with the error text.
  lineproto::Point MustLPPoint() const;
  // Empty when the point has no line-protocol form.
  std::string LineProto() const;
  // Appends LineProto's text; false, appending nothing, when there is none.
  bool AppendLineProto(std::string& out) const;
  std::string LineProto(Precision prec) const;
  // The protobuf JSON mapping of the content record.
  absl::StatusOr<std::string> PBJson() const;
  absl::StatusOr<std::string> PBJsonPretty() const;
  // The protobuf JSON mapping with FlagProtobuf, else the plain JSON point.
  absl::StatusOr<std::string> MarshalJSON() const;
  // Reads either form; on failure the point is unchanged.
  absl::Status UnmarshalJSON(std::string_view json);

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

// The point of a parsed line; null when its fields cannot be read. A tag
// replaces a field of the same key. Strings are copied out of the body.
PointRef FromModelsLP(lineproto::Point& lp);
// The same, decoding the fields through a store the caller keeps from point
// to point (the values are moved out of it). Without check the point comes
// unchecked: the caller owes it the check under default options (CheckBuilt).
PointRef FromModelsLP(lineproto::Point& lp, lineproto::FieldStore& store, bool check = true);
// The same, the point's records taken from the caller's blocks.
PointRef FromModelsLP(lineproto::Point& lp, lineproto::FieldStore& store, PointBlocks& blocks,
                      bool check = true);
// The point around a record (its list taken over, not copied), checked under
// the default options; the record's warnings and notes, when it has any,
// replace the checker's. FlagProtobuf is set.
PointRef FromPB(PBPointRef pb);

// Builds a point from a name and a key-value list (taken over) under the
// options: extra tags, FlagProtobuf when the encoding is protobuf, the checker
// when precheck is on, the time (a negative timestamp means now). Never fails.
PointRef NewPoint(std::string name, KVs kvs, const std::vector<Option>& opts = {});
// The same under an option record the caller made.
PointRef NewPoint(std::string name, KVs kvs, const Cfg& cfg);
// The same around a content record the caller filled (name and list), for
// producers that allocate many records at once.
PointRef NewPoint(PBPointRef record, const Cfg& cfg);
// What that NewPoint does to the point around the record, for producers that
// allocate the points too, with what they know of the list (checker.h) so the
// check tests only the rest. Extra tags or sorting void what is known.
void FinishPoint(Point& pt, const Cfg& cfg, const KnownList& known);

// The map form: ErrNoFields when fields is empty; a tag replaces a field of
// the same key in the field's slot.
absl::StatusOr<PointRef> NewPointDeprecated(std::string name,
                                            const std::map<std::string, std::string>& tags,
                                            const std::map<std::string, PlainValue>& fields,
                                            const std::vector<Option>& opts = {});

}  // namespace qv::point
