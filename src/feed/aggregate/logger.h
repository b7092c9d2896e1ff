#pragma once
// The package logger of the aggregation library: "aggregator" until the
// agent's aggregator hands over its own ("aggr"). Replacing it while other
// threads log is safe; each use sees either the old or the new logger.

#include <memory>

#include "base/logger.h"

namespace qv::feed::aggregate {

std::shared_ptr<base::Logger> Log();
void SetLog(std::shared_ptr<base::Logger> logger);

}  // namespace qv::feed::aggregate
