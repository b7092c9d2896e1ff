/*
 * Runs periodic callbacks in two ways: from one background thread in real time, or from a clock
 * that a caller moves by hand. In the threaded form, registering a callback puts an entry into a
 * multimap ordered by due time, and the loop takes the earliest, queues its next run and calls it
 * with the mutex released. Tickers share their entry with the service and stop it by setting a
 * flag, so a stopped entry is skipped instead of searched for.
 */
#include "scripthost/timers.h"

#include <condition_variable>
#include <map>
#include <thread>

#include "absl/time/clock.h"

namespace qv::scripthost {

namespace {

class ThreadTimers : public TimerService {
 public:
  struct Entry {
    absl::Duration period;
    std::function<void()> fn;
    bool stopped = false;
  };

  ThreadTimers() : thread_([this](std::stop_token st) { Loop(st); }) {}
  ~ThreadTimers() override {
    thread_.request_stop();
    cv_.notify_all();
  }

  std::unique_ptr<Ticker> Every(absl::Duration period, std::function<void()> fn) override;

  void Stop(const std::shared_ptr<Entry>& e) {
    std::unique_lock lock(mu_);
    e->stopped = true;
    // Wait out a run in progress unless the stop comes from inside it.
    if (std::this_thread::get_id() != thread_.get_id()) {
      // The timer thread must skip this wait: it is the one that clears running_, so it would wait
      // for itself forever.
      done_.wait(lock, [&] { return running_ != e.get(); });
    }
  }

 private:
  void Loop(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (!st.stop_requested()) {
      if (heap_.empty()) {
        cv_.wait(lock, [&] { return st.stop_requested() || !heap_.empty(); });
        continue;
      }
      auto first = heap_.begin();
      const absl::Time due = first->first;
      const absl::Time now = absl::Now();
      if (due > now) {
        // The wait also ends when Every adds an entry, so the loop starts over and looks again for
        // the earliest one.
        cv_.wait_for(lock, absl::ToChronoNanoseconds(due - now));
        continue;
      }
      std::shared_ptr<Entry> e = first->second;
      heap_.erase(first);
      if (e->stopped) continue;
      // Requeued from the due time, not from now, so late runs do not shift the schedule: with a
      // 10s period, a run due at 100s that starts at 103s is next due at 110s.
      heap_.emplace(due + e->period, e);
      running_ = e.get();
      // Unlocked so that the callback can itself call Every or Stop; the local e keeps the entry
      // alive meanwhile.
      lock.unlock();
      e->fn();
      lock.lock();
      running_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, done_;
  std::multimap<absl::Time, std::shared_ptr<Entry>> heap_;
  Entry* running_ = nullptr;
  // Declared last because the thread starts in the constructor and uses the members above at once.
  std::jthread thread_;

  friend class ThreadTicker;
};

class ThreadTicker : public Ticker {
 public:
  ThreadTicker(ThreadTimers* owner, std::shared_ptr<ThreadTimers::Entry> e)
      : owner_(owner), e_(std::move(e)) {}
  ~ThreadTicker() override { Stop(); }
  void Stop() override { owner_->Stop(e_); }

 private:
  ThreadTimers* owner_;
  std::shared_ptr<ThreadTimers::Entry> e_;
};

std::unique_ptr<Ticker> ThreadTimers::Every(absl::Duration period, std::function<void()> fn) {
  auto e = std::make_shared<Entry>(Entry{period, std::move(fn)});
  {
    std::lock_guard lock(mu_);
    heap_.emplace(absl::Now() + period, e);
  }
  cv_.notify_all();
  return std::make_unique<ThreadTicker>(this, std::move(e));
}

}  // namespace

TimerService& DefaultTimers() {
  // Never destroyed: stores may stop their tickers during process exit.
  static ThreadTimers* timers = new ThreadTimers();
  return *timers;
}

struct ManualTimers::Entry {
  absl::Duration period;
  absl::Duration next;
  std::function<void()> fn;
  bool stopped = false;
};

class ManualTimers::Handle : public Ticker {
 public:
  Handle(ManualTimers* owner, std::shared_ptr<Entry> e) : owner_(owner), e_(std::move(e)) {}
  ~Handle() override { Stop(); }
  void Stop() override {
    // Advance holds this mutex throughout, so a Stop from another thread waits for it to finish;
    // the recursive mutex lets a callback stop its own ticker.
    std::lock_guard lock(owner_->mu_);
    e_->stopped = true;
  }

 private:
  ManualTimers* owner_;
  std::shared_ptr<Entry> e_;
};

std::unique_ptr<Ticker> ManualTimers::Every(absl::Duration period, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  auto e = std::make_shared<Entry>(Entry{period, now_ + period, std::move(fn)});
  entries_.push_back(e);
  return std::make_unique<Handle>(this, std::move(e));
}

void ManualTimers::Advance(absl::Duration d) {
  std::lock_guard lock(mu_);
  const absl::Duration end = now_ + d;
  for (;;) {
    std::shared_ptr<Entry> next;
    for (const auto& e : entries_) {
      // The strict comparison gives a tie to the entry registered first.
      if (!e->stopped && e->next <= end && (next == nullptr || e->next < next->next)) next = e;
    }
    if (next == nullptr) break;
    // The clock steps to each due time, so a callback calling Now sees its own. From 0 with a 10s
    // period, Advance(25s) runs at 10s and 20s and ends at 25s.
    now_ = next->next;
    next->next += next->period;
    next->fn();
  }
  now_ = end;
}

absl::Duration ManualTimers::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

}  // namespace qv::scripthost
