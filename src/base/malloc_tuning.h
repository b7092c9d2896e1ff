#pragma once
// How the agent's allocator hands memory back. glibc gives each thread that
// meets a locked arena a new one (up to eight per core), and keeps what a
// burst of large request bodies freed inside every arena that served it; a
// few bursts on different threads then stay resident for good. So the
// program start-up caps the arenas at two per core (fewer make the write
// road's threads queue on arena locks), keeps large blocks (request bodies)
// in mappings of their own that go back on free, lets each arena keep up to
// a megabyte free at its top (a write's buffers are handed back and faulted
// in again on every request below that), and TrimFreedMemory hands the
// arenas' free pages back after a large body has gone.

#include <cstdint>

namespace qv::base {

inline constexpr int kMallocArenasPerCore = 2;
inline constexpr int kMallocArenaMin = 4;
inline constexpr int kMallocMmapThreshold = 1 << 20;
inline constexpr int kMallocTrimThreshold = 1 << 20;
// A released body share at least this large trims the arenas.
inline constexpr int64_t kTrimAfterBytes = int64_t{16} << 20;

// Call once at program start, before the threads start.
void TuneAllocator();
// Returns the free pages of every arena to the system.
void TrimFreedMemory();

}  // namespace qv::base
