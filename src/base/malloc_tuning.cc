#include "base/malloc_tuning.h"

#include <malloc.h>

#include <algorithm>

#include "base/resource_limit.h"

namespace qv::base {

void TuneAllocator() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, std::max(kMallocArenaMin, kMallocArenasPerCore * NumCPU()));
  // A fixed threshold also stops glibc from raising it (and the trim
  // threshold) each time a large block is freed.
  mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
#endif
}

void TrimFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace qv::base
