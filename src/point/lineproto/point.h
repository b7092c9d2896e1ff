#pragma once
// A line-protocol point kept as text: the series key (measurement and tags,
// escaped, tags sorted), the field section and a time. Points made by the
// parser refer into the parsed body, which must outlive them; points made by
// the writer own their bytes. A point is used by one thread at a time: reads
// fill its caches and move its one field iterator.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "point/lineproto/field_iterator.h"
#include "point/lineproto/fields.h"
#include "point/lineproto/slice.h"
#include "point/lineproto/tags.h"
#include "point/lineproto/time.h"

namespace qv::point::lineproto {

class Point {
 public:
  Point() = default;
  Point(Slice key, Slice fields, std::string_view ts, const lineproto::Time& time)
      : time_(time), key_(std::move(key)), fields_(std::move(fields)), ts_(ts) {}
  Point(const Point& other);
  Point& operator=(const Point& other);
  Point(Point&&) noexcept = default;
  Point& operator=(Point&&) noexcept = default;

  std::string_view Key() const { return key_.view(); }
  std::string_view FieldsText() const { return fields_.view(); }
  // The timestamp text of a parsed line; empty otherwise.
  std::string_view Timestamp() const { return ts_; }

  // The measurement, unescaped.
  std::string Name() const;
  void SetName(std::string_view name);
  // The tags in key order, cached after the first call.
  lineproto::Tags& Tags();
  // Rebuilds the key from the name and the tags in the order given.
  void SetTags(lineproto::Tags tags);
  // Appends a tag (an existing one of that key is kept), sorts, rebuilds.
  void AddTag(std::string_view key, std::string_view value);
  // Calls fn(key, value) for each tag in key order until it answers false.
  void ForEachTag(absl::FunctionRef<bool(std::string_view, std::string_view)> fn) const;
  // Calls fn(key, value) for each tag Tags() gives, in its order, without
  // filling its cache.
  void VisitTags(absl::FunctionRef<void(std::string_view, std::string_view)> fn) const;
  // Whether a tag with exactly this (unescaped) key exists.
  bool HasTag(std::string_view key) const;

  // The decoded fields, cached after the first success. A later field of the
  // same key wins; kind None and empty keys are left out. Must not be called
  // while the caller walks the point's own iterator.
  absl::StatusOr<lineproto::Fields*> Fields();
  // Calls fn(key, value) for each field in text order, the same ones Fields()
  // keeps before its later-key-wins step; the first value that does not
  // convert stops the walk with Fields()'s error. Not cached; moves the
  // point's iterator.
  absl::Status ForEachField(absl::FunctionRef<void(std::string_view, FieldValue&&)> fn);
  // Resets the point's one iterator and returns it.
  lineproto::FieldIterator& FieldIterator();

  const lineproto::Time& Time() const { return time_; }
  void SetTime(const lineproto::Time& t) { time_ = t; }
  int64_t UnixNano() const { return time_.UnixNano(); }
  // FNV-1a 64 of the key.
  uint64_t HashID() const;

  // "key fields ns", the time left out when it is the zero time.
  std::string String() const;
  void AppendString(std::string& out) const;
  // Exactly the length of String().
  int64_t StringSize() const;
  // Like String with the time divided by the precision's multiplier.
  std::string PrecisionString(std::string_view precision) const;
  // Sets the time to the nearest multiple of d counted from the zero time,
  // halfway values rounding up; d <= 0 leaves it unchanged.
  void Round(absl::Duration d);
  // String with the time rounded as by Round; the point is unchanged.
  std::string RoundedString(absl::Duration d) const;

  // Points of the same key and time whose texts fit `size` bytes, each with
  // a run of the fields; a single field may be longer. A point that fits, or
  // that has no time, is returned alone.
  std::vector<Point> Split(int64_t size) const;

  // Key length and key, field section length and section (big-endian 32-bit
  // lengths), then the time: version byte (1, or 2 for a zone offset with
  // seconds), seconds since 0001-01-01 UTC (64 bits), nanoseconds (32 bits),
  // zone offset in minutes (16 bits, -1 for UTC), the offset's seconds (v2).
  absl::StatusOr<std::string> MarshalBinary() const;
  // Reads that form back; the point then owns copies of key and fields.
  absl::Status UnmarshalBinary(std::string_view data);

 private:
  lineproto::Time time_;
  Slice key_;
  Slice fields_;
  std::string_view ts_;
  // Filled on first use, so most parsed points never hold them; a copy of
  // the point copies them.
  std::unique_ptr<lineproto::Fields> cached_fields_;
  std::unique_ptr<lineproto::Tags> cached_tags_;
  // Made on first use too: most points are read through a FieldStore, and
  // a small point is cheaper to make and keep.
  std::unique_ptr<lineproto::FieldIterator> it_;
};

}  // namespace qv::point::lineproto
