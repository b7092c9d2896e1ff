#pragma once
// The point records of the wire schema beyond key-values and packed values:
// checker warnings, debug notes, one point
// (PBPoint) and an upload body (PBPoints). Unmarshal merges into the receiver;
// on an error what was decoded before it stays and callers discard the record.
// Absent (null) list elements are left out of the encoding.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "point/field.h"
#include "point/kvs.h"
#include "point/packed.h"

namespace qv::point {

struct Warn : Message<Warn> {
  std::string type;
  std::string msg;
  QV_POINT_RECORD_OPS(Warn)
};

struct Debug : Message<Debug> {
  std::string info;
  QV_POINT_RECORD_OPS(Debug)
};

struct AnyDemo : Message<AnyDemo> {
  std::string demo;
  QV_POINT_RECORD_OPS(AnyDemo)
};

struct PBPoint : Message<PBPoint> {
  std::string name;
  KVs fields;
  int64_t time = 0;
  std::vector<Warn> warns;
  std::vector<Debug> debugs;
  QV_POINT_RECORD_OPS(PBPoint)
};
using PBPointRef = std::shared_ptr<PBPoint>;

struct PBPoints : Message<PBPoints> {
  std::vector<PBPointRef> arr;
  QV_POINT_RECORD_OPS(PBPoints)
};

}  // namespace qv::point
