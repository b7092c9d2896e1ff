#pragma once
// The scheduler: periodic tasks that only wait between their steps share a
// timer list and a bounded pool of workers instead of holding a thread each.
// A task's step runs on a worker and says when the next one is due (or that
// the task is done); the steps of one task never overlap. A step may block
// (a scrape waiting on its peer): when every worker is in a step and a due
// task has waited a second, a spare worker starts, one a second at most and
// kSpareWorkers in all; spares stay.
//
// A task ends when its step says so, when its own stop signal closes, when
// Stop is called with its id or when the scheduler's exit signal closes; a
// task that ends for one of the last three reasons gets its Stopped call on a
// worker once no step of it runs (at once when it is waiting). The workers
// start with the first task. The destructor stops every task and joins the
// workers. Thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/sem.h"

namespace qv::taskgroup {

using SteadyTime = std::chrono::steady_clock::time_point;

class Periodic {
 public:
  virtual ~Periodic() = default;
  // One step; returns when the next step is due, nullopt when the task is
  // done. Exceptions escaping it end the task (the scheduler logs nothing).
  virtual std::optional<SteadyTime> Step() = 0;
  // The task ends without another step (see above).
  virtual void Stopped() {}
};

inline constexpr int kSpareWorkers = 32;

class Scheduler {
 public:
  // workers: the pool's size, at least 1, before spares. exit: the signal that ends every
  // task; null: base::Exit().
  explicit Scheduler(int workers, const base::Sem* exit = nullptr);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();

  using Id = uint64_t;
  // Runs the task's first step at `first`; `stop` (may be null) must outlive
  // the task.
  Id Add(std::shared_ptr<Periodic> task, SteadyTime first, const base::Sem* stop = nullptr);
  // Ends the task (nothing when it has ended already).
  void Stop(Id id);
  int Workers() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The process's scheduler: max(2, cores) workers, ending at base::Exit().
Scheduler& SharedScheduler();

}  // namespace qv::taskgroup
