#pragma once
// The time-wheel cache each compiled script owns: entries with a time to live,
// expired by a wheel of `numSlots` slots that advances one slot per tick. An
// entry of t ticks waits in slot (pos + t) mod numSlots for (t - 1) / numSlots
// whole turns, so it is gone between t - 1 and t ticks after its Set; a time
// to live below one tick counts as one. A key set again keeps only its latest
// entry. Values are host values, copied in and out (no sharing between runs).
// Set stores at once under the write lock; ticks come from a TimerService.

#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "point/plain_value.h"
#include "scripthost/timers.h"

namespace qv::scripthost {

class Cache {
 public:
  // "illegal arguments" for an interval below 1 ns or fewer than 1 slot.
  static absl::StatusOr<std::shared_ptr<Cache>> New(absl::Duration interval, int num_slots,
                                                    TimerService& timers = DefaultTimers());
  ~Cache();

  // "illegal arguments" for a time to live of 0 or less; "cache is closed"
  // after Stop.
  absl::Status Set(const std::string& key, point::PlainValue value, absl::Duration expiration);
  // Found or not; "cache is closed" after Stop.
  absl::StatusOr<std::optional<point::PlainValue>> Get(const std::string& key) const;
  // Idempotent.
  void Stop();

 private:
  struct Item {
    std::string key;
    point::PlainValue value;
    int64_t circle;
  };
  using Slot = std::list<Item>;

  Cache(absl::Duration interval, int num_slots);
  void Tick();

  const absl::Duration interval_;
  const int num_slots_;
  mutable std::shared_mutex mu_;
  std::vector<Slot> slots_;
  int ticked_pos_;
  std::unordered_map<std::string, Slot::iterator> items_;
  bool closed_ = false;
  std::unique_ptr<Ticker> ticker_;
};

// A cache of one-second ticks and 100 slots, the size every script gets.
std::shared_ptr<Cache> NewScriptCache(TimerService& timers = DefaultTimers());

const absl::Status& ErrCacheClosed();

}  // namespace qv::scripthost
