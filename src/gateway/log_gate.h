#pragma once
// LogGate: lets one caller through per interval, so that a lasting fault
// every body meets (a full disk, a refused token) is logged once per
// interval instead of once per body. Thread-safe.

#include <atomic>
#include <cstdint>

#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace qv::gateway {

class LogGate {
 public:
  explicit LogGate(absl::Duration every) : every_(absl::ToInt64Nanoseconds(every)) {}
  bool Pass() {
    const int64_t now = absl::GetCurrentTimeNanos();
    int64_t last = last_.load();
    return (last == kNever || now - last >= every_) && last_.compare_exchange_strong(last, now);
  }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  const int64_t every_;
  std::atomic<int64_t> last_{kNever};
};

// The interval of the gateway client's fault lines.
inline constexpr absl::Duration kFaultLogInterval = absl::Seconds(30);

}  // namespace qv::gateway
