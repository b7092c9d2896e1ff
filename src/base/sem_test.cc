/*
 * Checks that a close is permanent, reported by one call only, and seen both by waits on the
 * signal alone and by waits on a caller's condition variable. The threads are jthreads declared
 * after the signal they use, so leaving the scope or clearing the vector joins them before it is
 * destroyed. The hour-long and unbounded waits make a lost wake-up stall the test instead of
 * passing quietly.
 */
#include "base/sem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace qv::base {
namespace {

using std::chrono::milliseconds;

TEST(Sem, OpenUntilClosedThenClosedForGood) {
  Sem sem;
  EXPECT_FALSE(sem.IsClosed());
  EXPECT_FALSE(sem.WaitFor(milliseconds(1)));
  EXPECT_TRUE(sem.SleepOrClose(milliseconds(1)));

  EXPECT_TRUE(sem.Close());
  EXPECT_FALSE(sem.Close());
  EXPECT_TRUE(sem.IsClosed());
  // The signal is already closed, so these hour-long waits return at once.
  EXPECT_TRUE(sem.WaitFor(std::chrono::hours(1)));
  EXPECT_FALSE(sem.SleepOrClose(std::chrono::hours(1)));
  sem.Wait();
}

TEST(Sem, RacingClosesCloseExactlyOnceAndWakeEveryWaiter) {
  constexpr int kClosers = 16;
  constexpr int kWaiters = 16;
  for (int round = 0; round < 50; ++round) {
    Sem sem;
    // The latch counts all 32 threads, so no close or wait starts until every thread is running.
    std::latch start(kClosers + kWaiters);
    std::atomic<int> closed_by_me{0};
    std::atomic<int> woken{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < kWaiters; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // For i from 0 to 15 this gives six threads Wait, five WaitFor and five SleepOrClose.
        switch (i % 3) {
          case 0:
            sem.Wait();
            break;
          case 1:
            EXPECT_TRUE(sem.WaitFor(std::chrono::hours(1)));
            break;
          default:
            EXPECT_FALSE(sem.SleepOrClose(std::chrono::hours(1)));
        }
        ++woken;
      });
    }
    for (int i = 0; i < kClosers; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        if (sem.Close()) ++closed_by_me;
      });
    }
    // Destroying the jthreads joins them, so both counters are final when read below.
    threads.clear();
    EXPECT_EQ(closed_by_me.load(), 1);
    EXPECT_EQ(woken.load(), kWaiters);
  }
}

// A caller's own condition variable, waited on together with the signal.
struct Guarded {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
};

TEST(Sem, CallerWaitEndsOnItsConditionOnCloseOrAtDeadline) {
  {
    Sem sem;
    Guarded g;
    std::jthread setter([&] {
      std::lock_guard<std::mutex> hold(g.mu);
      g.ready = true;
      g.cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(g.mu);
    EXPECT_TRUE(sem.Wait(lock, g.cv, [&] { return g.ready; }));
    EXPECT_TRUE(lock.owns_lock());
  }
  {
    Sem sem;
    Guarded g;
    std::jthread closer([&] { sem.Close(); });
    std::unique_lock<std::mutex> lock(g.mu);
    EXPECT_FALSE(sem.Wait(lock, g.cv, [&] { return g.ready; }));
    EXPECT_TRUE(lock.owns_lock());
  }
  {
    Sem sem;
    Guarded g;
    std::unique_lock<std::mutex> lock(g.mu);
    // Nothing sets ready or closes the signal here, so the deadline is what ends the wait.
    EXPECT_FALSE(
        sem.WaitUntil(lock, g.cv, Sem::DeadlineAfter(milliseconds(5)), [&] { return g.ready; }));
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_FALSE(sem.IsClosed());
  }
  {
    Sem sem;
    sem.Close();
    Guarded g;
    std::unique_lock<std::mutex> lock(g.mu);
    EXPECT_FALSE(sem.Wait(lock, g.cv, [&] { return g.ready; }));
    // The condition is tested before the closed state, so a true condition wins even on a closed
    // signal.
    g.ready = true;
    EXPECT_TRUE(sem.Wait(lock, g.cv, [&] { return g.ready; }));
  }
}

// The close may land at any point of the wait's set-up; none may be lost
// (a lost wake-up would hang this test).
TEST(Sem, CloseRacingTheStartOfACallerWaitIsNeverLost) {
  for (int round = 0; round < 2000; ++round) {
    Sem sem;
    Guarded g;
    std::jthread closer([&] { sem.Close(); });
    std::unique_lock<std::mutex> lock(g.mu);
    EXPECT_FALSE(sem.Wait(lock, g.cv, [&] { return g.ready; }));
  }
}

TEST(Sem, DeadlineAfterSaturates) {
  // The largest nanosecond count added to a positive clock reading would overflow, so the sum must
  // be clamped.
  EXPECT_EQ(Sem::DeadlineAfter(std::chrono::nanoseconds::max()), Sem::Clock::time_point::max());
  EXPECT_LT(Sem::DeadlineAfter(milliseconds(1)), Sem::Clock::time_point::max());
}

}  // namespace
}  // namespace qv::base
