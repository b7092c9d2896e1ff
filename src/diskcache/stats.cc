/*
 * Records one lock wait with relaxed atomics, so a concurrent reader may see count, sum and
 * buckets momentarily out of step.
 */
#include "diskcache/stats.h"

namespace qv::diskcache {

void HistogramStat::Observe(double v) {
  count.fetch_add(1, std::memory_order_relaxed);
  sum.fetch_add(v, std::memory_order_relaxed);
  // A wait of 0.003 raises the 0.005 bucket and those above it; one of 7 raises none.
  for (size_t i = 0; i < kLockWaitBuckets.size(); ++i) {
    if (v <= kLockWaitBuckets[i]) buckets[i].fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace qv::diskcache
