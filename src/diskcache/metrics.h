#pragma once
// Publishes the statistics of every live cache as the nineteen diskcache_*
// families of the process metrics registry, one series per cache directory.
// Open tracks a cache and its destructor untracks it, so the series of a
// cache last as long as its object.

#include "metrics/registry.h"

namespace qv::diskcache {

class DiskCache;

// The collector of the diskcache_* families, registered in the process
// registry on first use.
metrics::Collector* Metrics();

void Track(const DiskCache* cache);
void Untrack(const DiskCache* cache);

}  // namespace qv::diskcache
