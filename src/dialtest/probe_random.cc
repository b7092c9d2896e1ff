/*
 * Draws from a Mersenne Twister kept in a function-local static, whose state changes with each
 * draw, hence the mutex.
 */
#include "dialtest/probe_random.h"

#include <mutex>
#include <random>

#include "absl/time/clock.h"

namespace qv::dialtest {

uint32_t ProbeRandom(uint32_t n) {
  static std::mutex mu;
  static std::mt19937_64 engine(static_cast<uint64_t>(absl::GetCurrentTimeNanos()));
  std::lock_guard lock(mu);
  return static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(0, n - 1)(engine));
}

}  // namespace qv::dialtest
