/*
 * Registers the time built-ins one after another, stopping at the first failure, and keeps the
 * process-wide clock behind Now: a function guarded by a mutex, replaced by SetClock, with the
 * agent's clock used while it is empty.
 */
#include "scripthost/fn_time.h"

#include <utility>

#include "absl/synchronization/mutex.h"
#include "base/agent_clock.h"
#include "scripthost/fn_time_builtins.h"

namespace qv::scripthost {
namespace timefn {
namespace {

struct ClockSlot {
  absl::Mutex mu;
  std::function<absl::Time()> now ABSL_GUARDED_BY(mu);
};

ClockSlot& Clock() {
  static ClockSlot* slot = new ClockSlot;
  return *slot;
}

}  // namespace

void SetClock(std::function<absl::Time()> now) {
  ClockSlot& slot = Clock();
  absl::MutexLock lock(&slot.mu);
  slot.now = std::move(now);
}

absl::Time Now() {
  ClockSlot& slot = Clock();
  absl::ReaderMutexLock lock(&slot.mu);
  // The function runs with the reader lock held, so it must not call SetClock.
  return slot.now ? slot.now() : base::Now();
}

}  // namespace timefn

absl::Status RegisterTimeBuiltins(Registry& r) {
  using namespace timefn;
  for (Builtin (*make)() :
       {DefaultTimeBuiltin, DefaultTimeWithFmtBuiltin, ParseDateBuiltin, DateTimeBuiltin,
        TimestampBuiltin, AdjustTimezoneBuiltin, DurationPrecisionBuiltin, ParseDurationBuiltin}) {
    if (absl::Status st = r.Add(make()); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::scripthost
