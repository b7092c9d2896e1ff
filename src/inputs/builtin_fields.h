#pragma once
// Built-in field documentation of the metric families that many Prometheus
// exporters share: runtime memory statistics and base figures, process
// figures, metrics-handler counters and gRPC server counters. An input adds
// them to its own field documentation with Append (its own entries win) and
// lists the series names they produce with OptionalFieldsKeys. The maps are
// built once, on first use, and never change.

#include <string>
#include <vector>

#include "inputs/measurement.h"

namespace qv::inputs {

class IFieldsMap {
 public:
  virtual ~IFieldsMap() = default;
  // Adds every built-in entry whose name `fields` does not hold yet.
  virtual void Append(FieldsDoc& fields) const = 0;
  // The names, each followed by _count and _sum for a summary, and by
  // _bucket, _count and _sum for a histogram.
  virtual std::vector<std::string> OptionalFieldsKeys() const = 0;
};

const IFieldsMap& RuntimeMemStatsFieldsDoc();
const IFieldsMap& RuntimeBaseStatsFieldsDoc();
const IFieldsMap& ProcessStatsFieldsDoc();
const IFieldsMap& PromHTTPStatsFieldsDoc();
const IFieldsMap& GRPCStatsFieldsDoc();

}  // namespace qv::inputs
