/*
 * Each accessor builds its channel once and never deletes it, so threads still running at process
 * exit can keep using it.
 */
#include "base/api_metric.h"

namespace qv::base {

Chan<std::shared_ptr<APIMetric>>& APIMetricCh() {
  static auto* ch = new Chan<std::shared_ptr<APIMetric>>(32);
  return *ch;
}

Chan<std::shared_ptr<qAPIStats>>& APIStatsQueryCh() {
  static auto* ch = new Chan<std::shared_ptr<qAPIStats>>(0);
  return *ch;
}

Chan<std::any>& APIMetricSignalCh() {
  static auto* ch = new Chan<std::any>(0);
  return *ch;
}

}  // namespace qv::base
