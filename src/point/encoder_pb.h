#pragma once
// Writes the elements of an encoded PBPoints body (key 0x0A, length, the
// PBPoint) front to back into a bounded buffer, in one pass per point and
// with the bytes PBPoints::Marshal gives. Nested lengths are reserved in
// front of their content and patched behind it (the content moved when the
// length takes another count of bytes), so no size pass runs. Append is
// exact: it refuses a point only when its element does not fit the rest of
// the buffer, and a refused point leaves size() as it was (bytes past it may
// have been written).

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace qv::point {

struct PBPoint;
class Point;

class PBElementWriter {
 public:
  PBElementWriter(char* begin, size_t room) { Reset(begin, room); }

  // Writes into [begin, begin + room), after the first `kept` bytes.
  void Reset(char* begin, size_t room, size_t kept = 0) {
    begin_ = begin;
    p_ = begin + kept;
    end_ = begin + room;
  }
  bool Append(const PBPoint& pt);
  size_t size() const { return static_cast<size_t>(p_ - begin_); }

 private:
  bool TryAppend(const PBPoint& pt, size_t len_bytes);

  char* begin_;
  char* p_;
  char* end_;
  // Bytes reserved for the next point's length: the last point's count, at
  // most 2, so a point that needs fewer is written at most one byte past its
  // final end and Append can retry it with 1.
  size_t len_bytes_ = 2;
};

// The encoded PBPoints of the points' records, null entries left out: the
// bytes PBPoints::Marshal gives, written into a buffer grown as needed.
std::string MarshalPBPoints(std::span<const std::shared_ptr<Point>> pts);

}  // namespace qv::point
