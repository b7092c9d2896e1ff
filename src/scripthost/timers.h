#pragma once
// Periodic callbacks for the script-owned stores (bucket flushes, cache
// ticks). One process-wide thread runs every store's ticks from a timer heap,
// so a thousand compiled scripts do not mean a thousand threads; tests use
// ManualTimers and move time by hand. A callback runs on the timer thread and
// must not block for long: ticks of other stores wait behind it.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "absl/time/time.h"

namespace qv::scripthost {

// Stop is idempotent; once it returns, the callback is not running and will
// not run again (unless Stop is called from the callback itself).
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual void Stop() = 0;
};

class TimerService {
 public:
  virtual ~TimerService() = default;
  // fn runs every `period` (> 0) from now on, first after one period.
  virtual std::unique_ptr<Ticker> Every(absl::Duration period, std::function<void()> fn) = 0;
};

// The process-wide timer thread, started on first use.
TimerService& DefaultTimers();

// Time moves only through Advance, which runs the due callbacks in order on
// the calling thread.
class ManualTimers : public TimerService {
 public:
  std::unique_ptr<Ticker> Every(absl::Duration period, std::function<void()> fn) override;
  void Advance(absl::Duration d);
  absl::Duration Now() const;

 private:
  struct Entry;
  class Handle;
  mutable std::recursive_mutex mu_;
  absl::Duration now_ = absl::ZeroDuration();
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace qv::scripthost
