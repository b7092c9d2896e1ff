/*
 * Builds points, tags and fields in one expression each, so that tests can write their input
 * inline.
 */
#pragma once
// For tests: small point makers.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "point/new_kv.h"
#include "point/point.h"

namespace qv::feed::aggregate::testing {

// The time is in Unix nanoseconds. The default is a fixed instant, which keeps results the same
// from run to run.
inline point::PointRef Pt(std::string name, std::vector<point::FieldRef> kvs,
                          int64_t t = 1700000000000000000) {
  auto p = std::make_shared<point::Point>();
  p->SetName(std::move(name));
  for (auto& f : kvs) p->KVs().push_back(std::move(f));
  p->SetUnixNano(t);
  return p;
}
inline point::FieldRef Tag(std::string k, std::string v) {
  return point::NewKV(std::move(k), std::move(v), {point::WithKVTagSet(true)});
}
template <typename T>
point::FieldRef F(std::string k, T v) {
  return point::NewKV(std::move(k), v);
}

}  // namespace qv::feed::aggregate::testing
