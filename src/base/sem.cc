#include "base/sem.h"

namespace qv::base {

bool Sem::Close() {
  // request_stop is an atomic test-and-set: of racing callers exactly one
  // closes, the others return at once.
  return source_.request_stop();
}

Sem::Clock::time_point Sem::DeadlineAfter(std::chrono::nanoseconds timeout) {
  const Clock::time_point now = Clock::now();
  if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + timeout;
}

void Sem::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  Wait(lock, cv_, [] { return false; });
}

bool Sem::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  WaitUntil(lock, cv_, DeadlineAfter(timeout), [] { return false; });
  return IsClosed();
}

}  // namespace qv::base
