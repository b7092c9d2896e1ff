#pragma once
// The records a Field's packed value holds: Array (a list of scalars) and Map
// (a text-keyed dictionary of scalars whose entries may hold no element).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "point/field.h"

namespace qv::point {

struct Array : Message<Array> {
  std::vector<BasicTypes> arr;
  QV_POINT_RECORD_OPS(Array)
};

// Entries without a value are kept as nullopt. Written in key order.
struct Map : Message<Map> {
  std::map<std::string, std::optional<BasicTypes>> map;
  QV_POINT_RECORD_OPS(Map)
};

}  // namespace qv::point
