/*
 * Times each successful acquisition from before the first try until the mutex is held, so
 * uncontended locks add near-zero samples to wait_seconds.
 */
#include "diskcache/instrumented_mutex.h"

#include <chrono>

namespace qv::diskcache {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void InstrumentedMutex::Lock() {
  auto start = std::chrono::steady_clock::now();
  if (mu_.try_lock()) {
    stat_->wait_seconds.Observe(SecondsSince(start));
    return;
  }
  // Counted before blocking, so contention shows while this thread is still waiting.
  stat_->contention.fetch_add(1, std::memory_order_relaxed);
  mu_.lock();
  stat_->wait_seconds.Observe(SecondsSince(start));
  stat_->contention.fetch_add(1, std::memory_order_relaxed);
}

bool InstrumentedMutex::TryLock() {
  auto start = std::chrono::steady_clock::now();
  if (mu_.try_lock()) {
    stat_->wait_seconds.Observe(SecondsSince(start));
    return true;
  }
  // A failed try adds no wait sample, since nothing was acquired.
  stat_->contention.fetch_add(1, std::memory_order_relaxed);
  return false;
}

}  // namespace qv::diskcache
