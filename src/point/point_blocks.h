#pragma once
// Points made many at once (the points of one request body): the points,
// their content records and their key-value records come from shared blocks
// instead of one allocation each. A block lives while any point or record
// made from it does, so a point kept long keeps at most a block's worth of
// others' records; blocks grow from one point to kPointsPerBlock while the
// number to come is unknown.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "point/kvs.h"
#include "point/new_kv.h"
#include "point/options.h"
#include "point/pb.h"

namespace qv::point {

class PointBlocks {
 public:
  static constexpr size_t kPointsPerBlock = 64;
  static constexpr size_t kFieldsPerBlock = 512;

  // `expected`: how many points are to come, 0 when not known.
  explicit PointBlocks(size_t expected = 0) : left_(expected) {}

  // Empty records for a point's fields and tags, next to each other in one
  // block, and the point's content record, whose list `kvs` is and holds the
  // field records (see FieldRecords); the list lives until the next Fields
  // or NewPoint.
  FieldRecords Fields(size_t fields, size_t tags);

  // What NewPoint(name, kvs, cfg) makes, the point and its content record
  // taken from the blocks. The list of the latest Fields is taken in place,
  // with its record; any other list is moved into a new record.
  PointRef NewPoint(std::string_view name, KVs&& kvs, const Cfg& cfg);

 private:
  // The size of the next block of `per_point` entries, at most `cap`.
  size_t NextCount(size_t per_point, size_t cap) const;
  // A new content record.
  PBPointRef NextRecord();

  size_t left_;      // points still to come, when known
  size_t made_ = 0;  // points made so far
  std::shared_ptr<PBPoint[]> records_;
  std::shared_ptr<std::vector<Point>> points_;  // never grown past its reserve
  PBPointRef pending_;  // the record of the latest Fields, until its point is made
  size_t records_free_ = 0, records_next_ = 0;
  std::shared_ptr<Field[]> fields_;
  size_t fields_free_ = 0, fields_next_ = 0;
};

}  // namespace qv::point
