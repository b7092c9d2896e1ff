/*
 * Keeps values by key until a timer has ticked often enough. Set puts an item into the wheel slot
 * that the right tick will reach and points the key map at it; Tick advances one slot and drops
 * what is due there; Get reads through the map alone. One lock guards wheel, map and closed flag,
 * and after Stop nothing is stored or found.
 */
#include "scripthost/cache.h"

#include <mutex>

namespace qv::scripthost {

namespace {
absl::Status IllegalArguments() { return absl::InvalidArgumentError("illegal arguments"); }
}  // namespace

const absl::Status& ErrCacheClosed() {
  static const absl::Status* err =
      new absl::Status(absl::FailedPreconditionError("cache is closed"));
  return *err;
}

// Starts on the last slot, so the first tick lands on slot 0.
Cache::Cache(absl::Duration interval, int num_slots)
    : interval_(interval), num_slots_(num_slots), slots_(num_slots), ticked_pos_(num_slots - 1) {}

absl::StatusOr<std::shared_ptr<Cache>> Cache::New(absl::Duration interval, int num_slots,
                                                  TimerService& timers) {
  if (interval < absl::Nanoseconds(1) || num_slots < 1) return IllegalArguments();
  std::shared_ptr<Cache> c(new Cache(interval, num_slots));
  // The cache owns its ticker, so a strong reference in the callback could keep the cache alive
  // through its own timer.
  std::weak_ptr<Cache> weak = c;
  c->ticker_ = timers.Every(interval, [weak] {
    if (auto self = weak.lock()) self->Tick();
  });
  return c;
}

Cache::~Cache() { Stop(); }

absl::Status Cache::Set(const std::string& key, point::PlainValue value,
                        absl::Duration expiration) {
  if (expiration <= absl::ZeroDuration()) return IllegalArguments();
  std::unique_lock lock(mu_);
  if (closed_) return ErrCacheClosed();
  const absl::Duration e = std::max(expiration, interval_);
  absl::Duration rem;
  // Rounds down to whole ticks: 2.5 s at a 1 s interval gives t = 2.
  const int64_t t = std::max<int64_t>(1, absl::IDivDuration(e, interval_, &rem));
  const int slot = static_cast<int>((ticked_pos_ + t) % num_slots_);
  Slot& s = slots_[slot];
  // With 100 new slots, t = 250 gives slot 49 and circle 2: ticks 50 and 150 count it down, tick
  // 250 removes it.
  s.push_back(Item{key, std::move(value), (t - 1) / num_slots_});
  items_[key] = std::prev(s.end());
  return absl::OkStatus();
}

absl::StatusOr<std::optional<point::PlainValue>> Cache::Get(const std::string& key) const {
  std::shared_lock lock(mu_);
  if (closed_) return ErrCacheClosed();
  auto it = items_.find(key);
  if (it == items_.end()) return std::optional<point::PlainValue>();
  // Copied under the lock, since a tick may erase the item once it is released.
  return std::optional<point::PlainValue>(it->second->value);
}

void Cache::Tick() {
  std::unique_lock lock(mu_);
  if (closed_) return;
  ticked_pos_ = (ticked_pos_ + 1) % num_slots_;
  Slot& s = slots_[ticked_pos_];
  for (auto it = s.begin(); it != s.end();) {
    if (it->circle > 0) {
      --it->circle;
      ++it;
      continue;
    }
    auto cur = items_.find(it->key);
    // An item replaced by a later Set still sits in its old slot; its expiry must not remove the
    // newer map entry.
    if (cur != items_.end() && cur->second == it) items_.erase(cur);
    it = s.erase(it);
  }
}

void Cache::Stop() {
  std::unique_ptr<Ticker> ticker;
  {
    std::unique_lock lock(mu_);
    closed_ = true;
    ticker = std::move(ticker_);
  }
  // Called without the lock: Tick takes it too, so waiting here for a running tick would deadlock.
  if (ticker != nullptr) ticker->Stop();
}

std::shared_ptr<Cache> NewScriptCache(TimerService& timers) {
  return *Cache::New(absl::Seconds(1), 100, timers);
}

}  // namespace qv::scripthost
