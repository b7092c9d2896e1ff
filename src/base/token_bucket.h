#pragma once
// A token bucket: `rate` tokens per second, at most `burst` stored, full at
// start. Allow takes one token when one is there, never waits. Thread-safe.

#include <chrono>
#include <mutex>

namespace qv::base {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(double rate, double burst);

  bool Allow() { return AllowAt(Clock::now()); }
  bool AllowAt(Clock::time_point now);
  double Rate() const { return rate_; }

 private:
  const double rate_;
  const double burst_;
  std::mutex mu_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace qv::base
