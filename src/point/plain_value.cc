/*
 * Names the kind a plain value holds, using the variant's index as a table position.
 */
#include "point/plain_value.h"

namespace qv::point {

const char* PlainTypeName(const PlainValue& v) {
  // Must follow the order of PlainValue::Variant: a PlainList has index 7, hence "list".
  static constexpr const char* kNames[] = {"nil",  "string", "int64", "uint64", "float64",
                                           "bool", "[]byte", "list",  "map"};
  return kNames[v.v.index()];
}

}  // namespace qv::point
