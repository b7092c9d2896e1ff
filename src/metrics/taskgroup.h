#pragma once
// Task groups: long-running work runs as tasks of a named group, each on a
// thread of its own that the group owns. A task that panics (throws; see
// base/rtpanic.h for what is caught) is counted, its trace handed to the
// group's panic callback, and, while the callback agrees, restarted after a
// pause on the same thread, at most PanicTimes - 1 times. The first error a
// task ends with (a returned error, or "taskgroup: panic recovered: <value>"
// after its last panic) is kept as the group's error.
//
// G(name) groups run a task at most 6 times, 10 ms apart, and never restart
// once the exit signal (base::Exit) is closed; restart pauses end early when
// it closes. Every group publishes the quorvel_taskgroup_* metrics, labelled
// by its name ("default" when empty).
//
// Tasks get a stop token that is raised only when the group is destroyed. A
// group's destructor joins its threads: a task must return once the exit
// signal closes or its token stops.
//
// Periodic tasks (Schedule) run their steps on a scheduler's workers instead
// of a thread of their own, under the same rules: a step that panics is
// counted and run again after the pause while the budget and the callback
// allow. They count as alive until they end; Wait waits for them too, and the
// destructor stops them and waits for their ends. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "absl/status/status.h"
#include "metrics/scheduler.h"

namespace qv::taskgroup {

using Task = std::function<absl::Status(std::stop_token)>;
// Gets the panic trace; true asks for a restart.
using PanicCallback = std::function<bool(std::string_view trace)>;

struct GroupOption {
  std::string Name;                          // "" means "default"
  PanicCallback PanicCb;                     // empty: log, count once more, restart
  int8_t PanicTimes = 0;                     // most runs of a task; 0 or 1: no restart
  std::chrono::nanoseconds PanicTimeout{0};  // pause before each restart
  Scheduler* scheduler = nullptr;            // of Schedule; null: SharedScheduler()
};

class Group {
 public:
  explicit Group(GroupOption opt);
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group();

  void Spawn(Task task);
  // Runs `task` on the scheduler from `first` on; it ends early when `stop`
  // (may be null; must outlive the task) closes.
  void Schedule(std::shared_ptr<Periodic> task, SteadyTime first,
                const base::Sem* stop = nullptr);
  // Waits until every task spawned so far has ended; returns the group's error.
  absl::Status Wait();
  // The first error a task ended with, OK while there is none.
  absl::Status Err() const;
  const std::string& Name() const { return name_; }

 private:
  struct Worker {
    std::atomic<bool> done{false};
    std::jthread thread;
  };

  class Scheduled;

  void Run(const Task& task, std::stop_token stop);
  // Handles the panic being caught: true when the task is to run again after
  // the pause (the budget is spent by one), else `err` is its last error.
  bool RestartAfterPanic(int& budget, absl::Status& err);
  // Accounts for a task that ended after running since `start`.
  void Ended(std::chrono::steady_clock::time_point start, const absl::Status& err);
  // `id` is read under mu_ only: a step may end its task before Schedule,
  // which holds mu_, has stored the id the scheduler gave it.
  void EndedScheduled(const Scheduler::Id& id, std::chrono::steady_clock::time_point start,
                      absl::Status err);
  void Record(const absl::Status& err);
  // Joins the workers that have ended; called with mu_ held.
  void ReapLocked();
  void JoinAll(bool stop);

  const std::string name_;
  const PanicCallback panic_cb_;
  const int8_t panic_times_;
  const std::chrono::nanoseconds panic_timeout_;
  Scheduler& scheduler_;

  mutable std::mutex mu_;
  std::condition_variable scheduled_done_;
  std::set<Scheduler::Id> scheduled_;  // periodic tasks not ended yet
  absl::Status err_;
  std::list<Worker> workers_;  // last member: its threads end before the rest goes
};

std::unique_ptr<Group> NewGroup(GroupOption opt);
// A group that lives as long as the process (kept in the package's list).
Group* G(std::string_view name);

// Registers the task-group metrics in the process registry (done by the first
// group; call it early so that /metrics lists them before any group exists).
void RegisterMetrics();

}  // namespace qv::taskgroup
