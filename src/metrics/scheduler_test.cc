/*
 * Runs small counting tasks on real schedulers, groups and FanOut, then checks how often they
 * stepped, on which threads, and whether they ended by themselves or through Stopped. Tasks report
 * through atomics that the test thread polls with Eventually, so a slow machine delays a test
 * instead of failing it. The scheduler tests declare their semaphores before the scheduler, so the
 * signals outlive the workers that watch them. The group tests also read the quorvel_taskgroup_*
 * metrics, which persist across tests and therefore need a group name of their own.
 */
#include "metrics/scheduler.h"

#include "metrics/fan_out.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/rtpanic.h"
#include "base/sem.h"
#include "metrics/taskgroup.h"
#include "metrics/test_gather.h"

namespace qv::taskgroup {
namespace {

using metrics::MetricValue;
using std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

// Steps `steps` times `period` apart; counts its steps and its Stopped call.
class Counting : public Periodic {
 public:
  Counting(int steps, std::chrono::milliseconds period, std::function<void()> on_step = {})
      : steps_(steps), period_(period), on_step_(std::move(on_step)) {}

  std::optional<SteadyTime> Step() override {
    {
      std::lock_guard<std::mutex> lock(mu);
      threads.insert(std::this_thread::get_id());
    }
    // exchange returns the old value, so true means another worker is still inside this task's
    // Step.
    EXPECT_FALSE(in_step.exchange(true)) << "steps of one task overlap";
    // Clears the flag on every way out. A callback that throws would otherwise leave it set, and
    // the task's next run would be reported as an overlap.
    struct Leave {
      std::atomic<bool>& in;
      ~Leave() { in = false; }
    } leave{in_step};
    // The callback runs before the step is counted, so a step that blocks or throws in it is not
    // in `steps` yet.
    if (on_step_) on_step_();
    // With steps_ = 4, steps 1 to 3 return a next time and the fourth returns nullopt, which ends
    // the task without a Stopped call. Counting after the insert into `threads` also lets a test
    // that has seen the final count read the set without the lock.
    if (++steps == steps_) return std::nullopt;
    return steady_clock::now() + period_;
  }
  void Stopped() override { ++stopped; }

  // Public because the tests read them while workers still change them.
  std::atomic<int> steps{0};
  std::atomic<int> stopped{0};
  std::atomic<bool> in_step{false};
  std::mutex mu;
  std::set<std::thread::id> threads;

 private:
  const int steps_;
  const std::chrono::milliseconds period_;
  std::function<void()> on_step_;
};

// Polls `done` until it holds or the generous deadline passes.
template <typename Pred>
bool Eventually(Pred done) {
  const auto end = steady_clock::now() + kDeadline;
  // The condition is tested before the clock, so one that already holds succeeds without sleeping.
  while (!done()) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(Scheduler, ManyTasksShareTheBoundedPool) {
  base::Sem exit;
  // Three workers for 200 tasks of four steps: 800 short steps have to be shared out, and no task
  // can keep a worker to itself.
  Scheduler s(3, &exit);
  std::vector<std::shared_ptr<Counting>> tasks;
  for (int i = 0; i < 200; ++i) {
    tasks.push_back(std::make_shared<Counting>(4, std::chrono::milliseconds(1)));
    s.Add(tasks.back(), steady_clock::now());
  }
  ASSERT_TRUE(Eventually([&] {
    for (auto& t : tasks) {
      if (t->steps < 4) return false;
    }
    return true;
  }));
  std::set<std::thread::id> all;
  for (auto& t : tasks) {
    EXPECT_EQ(t->steps, 4);
    EXPECT_EQ(t->stopped, 0);  // ended by its own step
    all.insert(t->threads.begin(), t->threads.end());
  }
  EXPECT_LE(all.size(), 3u);
  // Add must hand the work over, not run a step on the calling thread.
  EXPECT_FALSE(all.contains(std::this_thread::get_id()));
}

TEST(Scheduler, ExitStopsWaitingAndRunningTasksAtOnce) {
  base::Sem exit;
  Scheduler s(2, &exit);
  // Due in an hour, so a Stopped call within the 30 second deadline can only come from the exit
  // signal.
  auto waiting = std::make_shared<Counting>(100, std::chrono::hours(1));
  s.Add(waiting, steady_clock::now() + std::chrono::hours(1));
  std::atomic<bool> entered{false};
  // Blocks inside its first step until the exit closes. The step then returns a time that is
  // already due, so the scheduler has to choose between another step and Stopped.
  auto running = std::make_shared<Counting>(100, std::chrono::milliseconds(0), [&] {
    entered = true;
    exit.Wait();
  });
  s.Add(running, steady_clock::now());
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  exit.Close();
  ASSERT_TRUE(Eventually([&] { return waiting->stopped == 1 && running->stopped == 1; }));
  EXPECT_EQ(waiting->steps, 0);
  EXPECT_EQ(running->steps, 1);  // no step after the exit
  // Tasks added after the exit only get their Stopped call.
  auto late = std::make_shared<Counting>(1, std::chrono::milliseconds(0));
  s.Add(late, steady_clock::now());
  ASSERT_TRUE(Eventually([&] { return late->stopped == 1; }));
  EXPECT_EQ(late->steps, 0);
}

TEST(Scheduler, AStopSignalOrStopEndsOnlyItsTask) {
  base::Sem exit, stop;
  Scheduler s(2, &exit);
  auto by_signal = std::make_shared<Counting>(1000, std::chrono::milliseconds(5));
  auto by_id = std::make_shared<Counting>(1000, std::chrono::milliseconds(5));
  auto other = std::make_shared<Counting>(1000, std::chrono::milliseconds(5));
  // The stop signal is handed to this task alone; the next one is ended through its id and the
  // third gets neither.
  s.Add(by_signal, steady_clock::now(), &stop);
  Scheduler::Id id = s.Add(by_id, steady_clock::now());
  s.Add(other, steady_clock::now());
  ASSERT_TRUE(Eventually([&] { return by_signal->steps > 0 && by_id->steps > 0; }));
  stop.Close();
  s.Stop(id);
  ASSERT_TRUE(Eventually([&] { return by_signal->stopped == 1 && by_id->stopped == 1; }));
  // Sampled after both others have ended. From 7, say, the count must reach 10, which shows the
  // third task still running and not just finishing a step.
  const int other_steps = other->steps;
  ASSERT_TRUE(Eventually([&] { return other->steps > other_steps + 2; }));
  EXPECT_EQ(other->stopped, 0);
  s.Stop(id);  // ended already: nothing
  // A stop signal closed before the task is added stops it at once.
  auto closed = std::make_shared<Counting>(1, std::chrono::milliseconds(0));
  // The first step is an hour away, so the signal must be noticed without waiting for the due
  // time.
  s.Add(closed, steady_clock::now() + std::chrono::hours(1), &stop);
  ASSERT_TRUE(Eventually([&] { return closed->stopped == 1; }));
  EXPECT_EQ(closed->steps, 0);
}

// A step that blocks (a scrape whose peer never answers) holds its worker;
// a task due meanwhile gets a spare worker instead of waiting for it.
TEST(Scheduler, TasksDueWhileEveryWorkerIsBlockedGetASpare) {
  base::Sem exit, release;
  // A single worker, so one blocked step is enough to occupy the whole pool.
  Scheduler s(1, &exit);
  std::atomic<bool> blocked{false};
  // Closing `release` frees this first step, and the second passes straight through because the
  // semaphore stays closed.
  auto stuck = std::make_shared<Counting>(2, std::chrono::milliseconds(0), [&] {
    blocked = true;
    release.Wait();
  });
  s.Add(stuck, steady_clock::now());
  ASSERT_TRUE(Eventually([&] { return blocked.load(); }));
  auto due = std::make_shared<Counting>(3, std::chrono::milliseconds(1));
  s.Add(due, steady_clock::now());
  ASSERT_TRUE(Eventually([&] { return due->steps == 3; }));
  EXPECT_EQ(stuck->steps, 0);  // still in its first step
  release.Close();
  ASSERT_TRUE(Eventually([&] { return stuck->steps == 2; }));
  // A task added after the stall runs on the pool as before.
  auto after = std::make_shared<Counting>(2, std::chrono::milliseconds(1));
  s.Add(after, steady_clock::now());
  ASSERT_TRUE(Eventually([&] { return after->steps == 2; }));
}

TEST(Scheduler, DestructorStopsEveryTask) {
  // Created outside the block so that its counters can be read once the scheduler is gone.
  auto task = std::make_shared<Counting>(10, std::chrono::hours(1));
  {
    base::Sem exit;
    Scheduler s(2, &exit);
    s.Add(task, steady_clock::now());
    // After this step the task sleeps for an hour, so the destructor meets a waiting task.
    ASSERT_TRUE(Eventually([&] { return task->steps == 1; }));
  }
  EXPECT_EQ(task->stopped, 1);
}

// A group's periodic tasks keep the task-group rules and metrics.
TEST(ScheduledGroup, APanickingStepRunsAgainAfterThePauseWithinTheBudget) {
  base::Sem exit;
  Scheduler s(2, &exit);
  auto g = NewGroup({.Name = "tg-sched-panic",
                     .PanicTimes = 6,
                     .PanicTimeout = std::chrono::milliseconds(10),
                     .scheduler = &s});
  // Needs no lock: steps of one task do not overlap, and the test reads it after Wait has seen the
  // task end.
  std::vector<steady_clock::time_point> runs;
  auto task = std::make_shared<Counting>(100, std::chrono::milliseconds(0), [&] {
    runs.push_back(steady_clock::now());
    throw base::Panic("boom");
  });
  g->Schedule(task, steady_clock::now());
  absl::Status err = g->Wait();
  EXPECT_EQ(err.message(), "taskgroup: panic recovered: boom");
  ASSERT_EQ(runs.size(), 6u);
  for (size_t i = 1; i < runs.size(); ++i) {
    // The group makes a panicked step due at now + 10 ms, so the gap cannot be shorter, though a
    // busy worker may make it longer.
    EXPECT_GE(runs[i] - runs[i - 1], std::chrono::milliseconds(10)) << i;
  }
  // Six runs panic. The group counts each once and the default callback once more, 6 * 2 = 12;
  // five of them led to a restart.
  EXPECT_EQ(MetricValue("quorvel_taskgroup_crashed_total", {"tg-sched-panic"}), 12);  // + default callback
  EXPECT_EQ(MetricValue("quorvel_taskgroup_recover_total", {"tg-sched-panic"}), 5);
  EXPECT_EQ(MetricValue("quorvel_taskgroup_stopped_total", {"tg-sched-panic"}), 1);
  EXPECT_EQ(MetricValue("quorvel_taskgroup_alive", {"tg-sched-panic"}), 0);
}

TEST(ScheduledGroup, WaitWaitsForTheEndAndTheDestructorStopsTheRest) {
  base::Sem exit;
  Scheduler s(2, &exit);
  auto ends = std::make_shared<Counting>(3, std::chrono::milliseconds(1));
  auto endless = std::make_shared<Counting>(1000, std::chrono::hours(1));
  {
    auto g = NewGroup({.Name = "tg-sched-end", .scheduler = &s});
    g->Schedule(ends, steady_clock::now());
    EXPECT_TRUE(g->Wait().ok());
    EXPECT_EQ(ends->steps, 3);
    // Scheduled after Wait, which would otherwise block on a task whose second step is an hour
    // away.
    g->Schedule(endless, steady_clock::now());
    EXPECT_EQ(MetricValue("quorvel_taskgroup_alive", {"tg-sched-end"}), 1);
  }
  EXPECT_EQ(endless->stopped, 1);
  EXPECT_EQ(MetricValue("quorvel_taskgroup_alive", {"tg-sched-end"}), 0);
  // One task ended by its own step and one was stopped by the destructor; both count as stopped.
  EXPECT_EQ(MetricValue("quorvel_taskgroup_stopped_total", {"tg-sched-end"}), 2);
}

TEST(FanOut, RunsEveryItemOnAtMostTheLanesAndEachLaneAtATime) {
  struct Case {
    size_t n;
    int lanes;
    int want_most;
  };
  // want_most is the smaller of n and lanes: 3 items on 8 lanes can fill only 3, and no items fill
  // none.
  for (const Case c : {Case{100, 8, 8}, Case{3, 8, 3}, Case{50, 1, 1}, Case{0, 4, 0}}) {
    SCOPED_TRACE(c.n);
    std::vector<std::atomic<int>> ran(c.n);
    std::vector<std::atomic<bool>> lane_busy(static_cast<size_t>(c.lanes));
    std::atomic<int> in_flight{0}, most{0};
    std::mutex mu;
    std::condition_variable cv;
    FanOut(c.n, c.lanes, [&](int lane, size_t i) {
      EXPECT_FALSE(lane_busy[static_cast<size_t>(lane)].exchange(true));
      const int now = ++in_flight;
      int seen = most;
      // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`, so
      // a larger value stored by another lane ends the loop.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      {  // the first items wait for the other lanes to fill up
        // `most` is updated before the lock is taken, so a lane that found it too low is already
        // waiting when notify_all runs and cannot miss it. The time limit turns a missing lane
        // into a failed check instead of a hang.
        std::unique_lock<std::mutex> lock(mu);
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return most >= c.want_most; });
      }
      --in_flight;
      lane_busy[static_cast<size_t>(lane)] = false;
      ++ran[i];
    });
    for (auto& r : ran) EXPECT_EQ(r, 1);
    EXPECT_EQ(most, c.want_most);
  }
}

TEST(FanOut, TheFirstExceptionReachesTheCallerAfterEveryItem) {
  std::atomic<int> ran{0};
  EXPECT_THROW(FanOut(40, 4,
                      [&](int, size_t i) {
                        ++ran;
                        // Items 3, 13, 23 and 33 throw, after being counted, so the total still
                        // reaches 40 if FanOut goes on past a failure.
                        if (i % 10 == 3) throw std::runtime_error("item");
                      }),
               std::runtime_error);
  EXPECT_EQ(ran, 40);
}

}  // namespace
}  // namespace qv::taskgroup
