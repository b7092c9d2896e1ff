#pragma once
// The random numbers of the ICMP probes (echo identifier and sequence start,
// route-trace probe numbering): one generator for the process, seeded once
// with the start time in nanoseconds, shared under a lock.

#include <cstdint>

namespace qv::dialtest {

// A number from 0 to n - 1 (n > 0).
uint32_t ProbeRandom(uint32_t n);

}  // namespace qv::dialtest
