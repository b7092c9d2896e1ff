#pragma once
// Sem: a close-once signal. It starts open; Close() closes it for good and
// wakes every waiter. Any number of threads may close it, any number of times:
// it is closed exactly once. The process-wide exit signal is one, and every
// wait that must end at exit waits on it: either on the Sem alone (Wait,
// WaitFor, SleepOrClose) or on the caller's own condition variable together
// with the Sem (the lock/cv overloads of Wait and WaitUntil).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace qv::base {

class Sem {
 public:
  using Clock = std::chrono::steady_clock;

  Sem() = default;
  Sem(const Sem&) = delete;
  Sem& operator=(const Sem&) = delete;

  // Runs the wake-ups of the waiters on the calling thread, each under its
  // waiter's mutex: do not call it while holding a mutex that some waiter
  // passes to WaitUntil. True for the one call that closed the signal.
  bool Close();
  bool IsClosed() const { return source_.stop_requested(); }
  // Asks for a stop when the signal closes (for waits that take a token).
  std::stop_token Token() const { return source_.get_token(); }

  // Blocks until the signal is closed.
  void Wait() const;
  // Blocks for at most `timeout`; true when the signal is closed.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  // For back-off loops: true when the whole `pause` passed, false when the
  // signal closed first.
  bool SleepOrClose(std::chrono::nanoseconds pause) const { return !WaitFor(pause); }

  // now + timeout, saturated at the clock's end for very long timeouts.
  static Clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout);

  // Waits on the caller's condition variable until `done()` holds, the
  // signal closes or `deadline` passes. `lock` holds the mutex that guards
  // what `done` reads and that the caller's notifiers take; it is held again
  // on return (it may be released and re-taken meanwhile, as any condition
  // variable wait does). Returns done() as last evaluated under the lock.
  template <typename Pred>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 Clock::time_point deadline, Pred done) const;
  template <typename Pred>
  bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred done) const {
    return WaitUntil(lock, cv, Clock::time_point::max(), std::move(done));
  }

 private:
  std::stop_source source_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

template <typename Pred>
bool Sem::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    Clock::time_point deadline, Pred done) const {
  if (done()) return true;
  if (IsClosed()) return false;
  // The wake-up takes the caller's mutex before notifying, so it cannot fall
  // between our check of IsClosed() and the start of the wait. The callback is
  // registered and dropped with the mutex released: registering runs it at
  // once when the signal is already closed, and dropping waits for a callback
  // that is running on the closing thread.
  lock.unlock();
  {
    std::stop_callback wake(source_.get_token(), [&] {
      std::lock_guard<std::mutex> hold(*lock.mutex());
      cv.notify_all();
    });
    lock.lock();
    const auto ready = [&] { return done() || IsClosed(); };
    if (deadline == Clock::time_point::max()) {
      cv.wait(lock, ready);
    } else {
      cv.wait_until(lock, deadline, ready);
    }
    lock.unlock();
  }
  lock.lock();
  return done();
}

}  // namespace qv::base
