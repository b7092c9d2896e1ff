/*
 * Checks the rules for tasks with a thread of their own: restarts and their budget, the first
 * error, panic traces, metric counts and stopping on destruction. Tests spawn tasks that throw or
 * return errors, call Wait, and then compare run counts with the metrics. Those metrics belong to
 * the process, so tests use separate group names or compare with a value taken beforehand. Small
 * tests of base::Recover and RunningStatInfo follow, and the exit-signal test must run last.
 */
#include "metrics/taskgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/install_paths.h"
#include "base/rtpanic.h"
#include "base/sem.h"
#include "metrics/taskgroup_stat.h"
#include "metrics/test_gather.h"

namespace qv::taskgroup {
namespace {

using metrics::MetricValue;
using std::chrono::steady_clock;

double Crashed(const std::string& g) { return MetricValue("quorvel_taskgroup_crashed_total", {g}); }
double Recovered(const std::string& g) {
  return MetricValue("quorvel_taskgroup_recover_total", {g});
}
double Stopped(const std::string& g) { return MetricValue("quorvel_taskgroup_stopped_total", {g}); }
double Alive(const std::string& g) { return MetricValue("quorvel_taskgroup_alive", {g}); }

TEST(TaskGroup, GGroupRunsAPanickingTaskSixTimesTenMillisecondsApart) {
  // Groups made by earlier tests are counted too, so only the difference is checked.
  const double groups_before = MetricValue("quorvel_taskgroup_groups", {});
  Group* g = G("tg-six");
  EXPECT_EQ(MetricValue("quorvel_taskgroup_groups", {}), groups_before + 1);
  std::mutex mu;
  std::vector<steady_clock::time_point> runs;
  g->Spawn([&](std::stop_token) -> absl::Status {
    {
      std::lock_guard<std::mutex> lock(mu);
      runs.push_back(steady_clock::now());
    }
    throw base::Panic("boom");
  });
  // Wait joins the task's thread, so `runs` can be read without the lock from here on.
  absl::Status err = g->Wait();
  EXPECT_EQ(err.message(), "taskgroup: panic recovered: boom");
  ASSERT_EQ(runs.size(), 6u);
  for (size_t i = 1; i < runs.size(); ++i) {
    EXPECT_GE(runs[i] - runs[i - 1], std::chrono::milliseconds(10)) << i;
  }
  // The callback of a G group logs without counting, so six panics give 6, not the 12 that the
  // default callback would give.
  EXPECT_EQ(Crashed("tg-six"), 6);
  EXPECT_EQ(Recovered("tg-six"), 5);
  EXPECT_EQ(Stopped("tg-six"), 1);
  EXPECT_EQ(Alive("tg-six"), 0);
  // The cost covers every run and pause, from the first start.
  auto cost = metrics::FindMetric("quorvel_taskgroup_cost_seconds", {"tg-six"});
  ASSERT_TRUE(cost.has_value());
  EXPECT_EQ(cost->summary().sample_count(), 1u);
  // Six runs have five pauses of 10 ms between them, at least 0.05 s in a single sample.
  EXPECT_GE(cost->summary().sample_sum(), 0.05);
}

TEST(TaskGroup, NoRestartsWithoutBudgetAndTheDefaultCallbackCountsTwice) {
  // PanicTimes stays 0, which leaves a budget of -1: the default callback asks for a restart, but
  // none is granted.
  auto g = NewGroup({.Name = "tg-zero"});
  std::atomic<int> runs = 0;
  for (int i = 0; i < 3; ++i) {
    g->Spawn([&](std::stop_token) -> absl::Status {
      ++runs;
      throw std::runtime_error("once");
    });
  }
  EXPECT_EQ(g->Wait().message(), "taskgroup: panic recovered: once");
  EXPECT_EQ(runs, 3);
  // Three tasks panic once each and every panic is counted twice.
  EXPECT_EQ(Crashed("tg-zero"), 6);
  EXPECT_EQ(Recovered("tg-zero"), 0);
  EXPECT_EQ(Stopped("tg-zero"), 3);
}

TEST(TaskGroup, TraceCarriesTheErrorTextOnlyForErrors) {
  std::mutex mu;
  std::vector<std::string> traces;
  // The callback runs on the task's thread, hence the lock around `traces`. Returning false ends
  // the task at its first panic.
  auto g = NewGroup({.Name = "tg-trace", .PanicCb = [&](std::string_view t) {
                       std::lock_guard<std::mutex> lock(mu);
                       traces.emplace_back(t);
                       return false;
                     }});
  g->Spawn([](std::stop_token) -> absl::Status { throw std::invalid_argument("bad arg"); });
  ASSERT_EQ(g->Wait().message(), "taskgroup: panic recovered: bad arg");
  // A thrown string is no error object, so its text goes into the resulting status but not into
  // the trace.
  g->Spawn([](std::stop_token) -> absl::Status { throw std::string("just text"); });
  // Still the first task's error; the second panic shows up only in `traces`.
  EXPECT_FALSE(g->Wait().ok());
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].rfind("bad arg\n", 0), 0u);
  // "bad arg" and its newline are 8 characters, so anything longer includes stack text.
  EXPECT_GT(traces[0].size(), 8u);  // the stack follows
  EXPECT_EQ(traces[1].find("just text"), std::string::npos);
  EXPECT_FALSE(traces[1].empty());
  EXPECT_LE(traces[1].size(), base::kMaxStackBytes);
  // The first error stays the group's error.
  EXPECT_EQ(g->Err().message(), "taskgroup: panic recovered: bad arg");
}

TEST(TaskGroup, EmptyNameIsDefault) {
  auto g = NewGroup({});
  EXPECT_EQ(g->Name(), "default");
  // Other tests may use the default name as well, so the count is compared with its earlier value.
  const double before = Stopped("default");
  g->Spawn([](std::stop_token) { return absl::OkStatus(); });
  EXPECT_TRUE(g->Wait().ok());
  EXPECT_EQ(Stopped("default"), before + 1);
}

TEST(TaskGroup, RestartBudgetIsPerTask) {
  // Four runs allow three restarts, exactly what one flaky task uses. A budget shared by the group
  // would run out before both had succeeded.
  auto g = NewGroup({.Name = "tg-budget", .PanicTimes = 4});
  std::atomic<int> runs_a = 0, runs_b = 0;
  auto flaky = [](std::atomic<int>* runs) {
    return [runs](std::stop_token) -> absl::Status {
      // Runs 1 to 3 throw and run 4 returns OK, so no error is recorded although the task
      // panicked.
      if (++*runs <= 3) throw std::runtime_error("not yet");
      return absl::OkStatus();
    };
  };
  g->Spawn(flaky(&runs_a));
  g->Spawn(flaky(&runs_b));
  EXPECT_TRUE(g->Wait().ok());
  EXPECT_EQ(runs_a, 4);
  EXPECT_EQ(runs_b, 4);
  // Three restarts for each of the two tasks.
  EXPECT_EQ(Recovered("tg-budget"), 6);
}

TEST(TaskGroup, ConcurrentSpawnsKeepOneFirstErrorAndBalancedCounts) {
  auto g = NewGroup({.Name = "tg-many", .PanicTimes = 2});
  std::vector<std::thread> spawners;
  for (int s = 0; s < 4; ++s) {
    spawners.emplace_back([&g, s] {
      for (int i = 0; i < 25; ++i) {
        g->Spawn([s, i](std::stop_token) -> absl::Status {
          // Tested before the division by 3, so 0 and 15 panic instead of returning an error. For
          // one spawner 0, 5, 10, 15 and 20 panic, and seven others return an error.
          if (i % 5 == 0) throw std::runtime_error("panic " + std::to_string(s));
          if (i % 3 == 0) return absl::UnknownError("err " + std::to_string(s));
          return absl::OkStatus();
        });
      }
    });
  }
  // The spawners must be finished first, so that all 100 tasks belong to the group when Wait
  // starts.
  for (auto& t : spawners) t.join();
  absl::Status err = g->Wait();
  EXPECT_FALSE(err.ok());
  const std::set<std::string> possible = {"err 0",
                                          "err 1",
                                          "err 2",
                                          "err 3",
                                          "taskgroup: panic recovered: panic 0",
                                          "taskgroup: panic recovered: panic 1",
                                          "taskgroup: panic recovered: panic 2",
                                          "taskgroup: panic recovered: panic 3"};
  // Which task fails first depends on thread timing, so any text the tasks can produce is
  // accepted.
  EXPECT_TRUE(possible.count(std::string(err.message()))) << err;
  EXPECT_EQ(Stopped("tg-many"), 100);
  // Spawns and ends overlap across threads, so zero shows that every raise was matched by one
  // drop.
  EXPECT_EQ(Alive("tg-many"), 0);
  EXPECT_EQ(Recovered("tg-many"), 20);  // 20 panicking tasks, one restart each
}

TEST(TaskGroup, DestroyingAGroupStopsItsTasks) {
  // Declared outside the block because the task writes it while the group is being destroyed.
  std::atomic<bool> saw_stop = false;
  {
    auto g = NewGroup({.Name = "tg-stop"});
    // Loops until its token stops. Calling Wait here would block forever, because Wait joins
    // without requesting a stop.
    g->Spawn([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      saw_stop = true;
      return absl::OkStatus();
    });
  }
  EXPECT_TRUE(saw_stop);
}

TEST(Recover, ErrorsReachSecondThenFirstAndTextValuesNoOne) {
  std::vector<std::string> calls;
  auto first = [&](std::string_view trace, std::string_view err) {
    calls.push_back("first:" + std::string(err));
    EXPECT_FALSE(trace.empty());
  };
  auto second = [&](std::string_view, std::string_view err) {
    calls.push_back("second:" + std::string(err));
  };
  base::Recover([] { throw base::Panic("bad state"); }, first, second);
  // The second handler is called before the first, and both get the same error text.
  EXPECT_EQ(calls, (std::vector<std::string>{"second:bad state", "first:bad state"}));
  calls.clear();
  // A character pointer and an int are not error objects, so these panics are swallowed without a
  // call to either handler.
  base::Recover([] { throw "text value"; }, first, second);
  base::Recover([] { throw 42; }, first, second);
  EXPECT_TRUE(calls.empty());
  // A null handler is skipped and the other still gets the error.
  base::Recover([] { throw std::logic_error("only first"); }, first, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:only first"}));
  base::Recover([] {}, first, second);  // no panic, no call
  EXPECT_EQ(calls.size(), 1u);
}

TEST(RunningStatInfo, JsonKeysAndDurations) {
  RunningStatInfo s{.Total = 3, .RunningTotal = 1, .ErrCount = 2};
  // 1500 ms is written as "1.5s" and as 1500000000 ns, so text and number can be checked against
  // each other.
  s.SetCosts(absl::Milliseconds(1500), absl::Milliseconds(250), absl::Seconds(1));
  EXPECT_EQ(s.ToJson(), R"({"finished_tasks":3,"running_tasks":1,"total_cost_time":"1.5s",)"
                        R"("min_cost_time":"250ms","max_cost_time":"1s","err_count":2,)"
                        R"("cost_time_ns":1500000000,"min_cost_time_ns":250000000,)"
                        R"("max_cost_time_ns":1000000000})");
}

// Closes the process-wide exit signal: keep it the last test of this program.
TEST(TaskGroupAtExit, NoRestartOnceExitIsClosed) {
  Group* g = G("tg-exit");
  // Closed before the task starts and not reopened, so any group used after this would see it
  // closed too.
  base::Exit().Close();
  std::atomic<int> runs = 0;
  g->Spawn([&](std::stop_token) -> absl::Status {
    ++runs;
    throw std::runtime_error("late");
  });
  // The budget would allow five restarts, but the callback of the G group refuses the first, so
  // the only panic becomes the group's error.
  EXPECT_EQ(g->Wait().message(), "taskgroup: panic recovered: late");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Recovered("tg-exit"), 0);
}

}  // namespace
}  // namespace qv::taskgroup
