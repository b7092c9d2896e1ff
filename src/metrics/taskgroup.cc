/*
 * Runs a group's tasks and turns whatever they throw into metrics, callbacks and one kept error.
 * Spawn gives a task its own thread, where Run loops until the task returns or may not restart;
 * Schedule wraps a periodic task in Scheduled, which applies the same panic handling to its steps.
 * Both paths decide through RestartAfterPanic and finish in Ended. mu_ guards the workers, the
 * scheduled ids and the first error, and it is not held while a task runs or a thread from JoinAll
 * is joined.
 */
#include "metrics/taskgroup.h"

#include <cxxabi.h>

#include <utility>

#include "absl/strings/str_format.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/rtpanic.h"
#include "base/sem.h"
#include "metrics/registry.h"

namespace qv::taskgroup {
namespace {

using Clock = std::chrono::steady_clock;

struct Metrics {
  metrics::GaugeVec* groups;
  metrics::SummaryVec* cost;
  metrics::GaugeVec* alive;
  metrics::CounterVec* stopped;
  metrics::CounterVec* recovered;
  metrics::CounterVec* crashed;
};

metrics::Opts Opt(const char* name, const char* help, std::vector<std::string> labels) {
  return {.Namespace = "quorvel",
          .Subsystem = "taskgroup",
          .Name = name,
          .Help = help,
          .Labels = std::move(labels)};
}

const Metrics& M() {
  // Built and registered once, even when several threads arrive together, and never freed, so
  // threads still running at process exit can use it.
  static const Metrics* m = [] {
    metrics::Opts cost = Opt("cost_seconds", "Task running duration", {"name"});
    cost.Objectives = base::DefaultObjectives();
    auto* r = new Metrics{
        .groups = metrics::NewGaugeVec(Opt("groups", "Task group count", {})),
        .cost = metrics::NewSummaryVec(std::move(cost)),
        .alive = metrics::NewGaugeVec(Opt("alive", "Alive task count", {"name"})),
        .stopped = metrics::NewCounterVec(Opt("stopped_total", "Stopped task count", {"name"})),
        .recovered = metrics::NewCounterVec(Opt("recover_total", "Recovered task count", {"name"})),
        .crashed = metrics::NewCounterVec(Opt("crashed_total", "Crashed tasks count", {"name"})),
    };
    metrics::MustRegister({r->groups, r->cost, r->alive, r->stopped, r->recovered, r->crashed});
    return r;
  }();
  return *m;
}

// Taken again by every NewGroup, so that groups made after the root logger is
// set log into it.
std::atomic<std::shared_ptr<base::Logger>>& Log() {
  // Atomic because worker threads load it in LogPanic while NewGroup may be storing a new logger.
  static auto* log = new std::atomic<std::shared_ptr<base::Logger>>(base::SLogger("taskgroup"));
  return *log;
}

void LogPanic(std::string_view trace) { Log().load()->Errorf("recover panic: %s", trace); }

}  // namespace

void RegisterMetrics() { M(); }

Group::Group(GroupOption opt)
    : name_(opt.Name.empty() ? "default" : std::move(opt.Name)),
      panic_cb_(std::move(opt.PanicCb)),
      panic_times_(opt.PanicTimes),
      panic_timeout_(opt.PanicTimeout),
      scheduler_(opt.scheduler != nullptr ? *opt.scheduler : SharedScheduler()) {}

Group::~Group() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Called with mu_ held, so Stop must not run Stopped on this thread: that would lock mu_ again
    // in EndedScheduled. The wait below releases mu_ so that the workers can report their ends.
    for (Scheduler::Id id : scheduled_) scheduler_.Stop(id);
    scheduled_done_.wait(lock, [&] { return scheduled_.empty(); });
  }
  JoinAll(/*stop=*/true);
}

std::unique_ptr<Group> NewGroup(GroupOption opt) {
  Log().store(base::SLogger("taskgroup"));
  if (!opt.PanicCb) {
    const std::string name = opt.Name.empty() ? "default" : opt.Name;
    // Adds to the same counter as RestartAfterPanic, so with this callback a panic counts twice.
    // The name is captured by value because the options are moved into the group.
    opt.PanicCb = [name](std::string_view trace) {
      LogPanic(trace);
      M().crashed->WithLabelValues({name})->Inc();
      return true;
    };
  }
  auto g = std::make_unique<Group>(std::move(opt));
  M().groups->WithLabelValues({})->Inc();
  return g;
}

Group* G(std::string_view name) {
  static std::mutex mu;
  static auto* groups = new std::vector<std::unique_ptr<Group>>();  // live until exit
  GroupOption opt;
  opt.Name = std::string(name);
  opt.PanicCb = [](std::string_view trace) {
    LogPanic(trace);
    // Refusing once the exit is closed makes the panic the task's last, whatever budget is left.
    return !base::Exit().IsClosed();
  };
  opt.PanicTimes = 6;
  opt.PanicTimeout = std::chrono::milliseconds(10);
  std::unique_ptr<Group> g = NewGroup(std::move(opt));
  std::lock_guard<std::mutex> lock(mu);
  groups->push_back(std::move(g));
  return groups->back().get();
}

void Group::Spawn(Task task) {
  // Raised before the thread exists, so the matching Dec in Ended cannot come first.
  M().alive->WithLabelValues({name_})->Inc();
  std::lock_guard<std::mutex> lock(mu_);
  ReapLocked();
  // A list keeps `w` valid while others are added, erased or spliced out by JoinAll; a vector
  // could move it under the running thread.
  Worker& w = workers_.emplace_back();
  w.thread = std::jthread([this, &w, task = std::move(task)](std::stop_token stop) {
    Run(task, std::move(stop));
    // Last action of the thread. ReapLocked joins with mu_ held, so nothing after this may need
    // mu_.
    w.done.store(true, std::memory_order_release);
  });
}

void Group::Run(const Task& task, std::stop_token stop) {
  const Clock::time_point start = Clock::now();
  // PanicTimes counts runs, not restarts: 6 gives 5 restarts, while 0 gives -1 and 1 gives 0, both
  // meaning none.
  int budget = panic_times_ - 1;  // per task
  absl::Status err;
  for (;;) {
    try {
      err = task(stop);
      break;
    } catch (abi::__forced_unwind&) {
      throw;  // thread cancellation must unwind on
    } catch (...) {
      if (!RestartAfterPanic(budget, err)) break;
      if (panic_timeout_ > std::chrono::nanoseconds::zero()) {
        base::Exit().WaitFor(panic_timeout_);
      }
    }
  }
  Ended(start, err);
}

// Must be called from a catch block, since it describes the exception being handled. The callback
// is asked even when the budget is spent, so it sees the final panic too.
bool Group::RestartAfterPanic(int& budget, absl::Status& err) {
  const base::CaughtPanic p = base::DescribeCurrentPanic();
  M().crashed->WithLabelValues({name_})->Inc();
  std::string trace = p.is_error ? p.value + "\n" + p.stack : p.stack;
  const bool again = !panic_cb_ || panic_cb_(trace);
  if (again && budget > 0) {
    --budget;
    M().recovered->WithLabelValues({name_})->Inc();
    return true;
  }
  err = absl::InternalError(absl::StrFormat("taskgroup: panic recovered: %s", p.value));
  return false;
}

// Runs once per task, however many times it restarted, so the cost covers all its runs and pauses.
void Group::Ended(Clock::time_point start, const absl::Status& err) {
  M().alive->WithLabelValues({name_})->Dec();
  M().cost->WithLabelValues({name_})->Observe(
      std::chrono::duration<double>(Clock::now() - start).count());
  M().stopped->WithLabelValues({name_})->Inc();
  if (!err.ok()) Record(err);
}

// A periodic task under the group's panic rules.
class Group::Scheduled : public Periodic {
 public:
  Scheduled(Group& g, std::shared_ptr<Periodic> task)
      : g_(g), task_(std::move(task)), budget_(g.panic_times_ - 1) {}

  std::optional<SteadyTime> Step() override {
    try {
      std::optional<SteadyTime> next = task_->Step();
      if (!next) g_.EndedScheduled(id, start_, absl::OkStatus());
      return next;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      absl::Status err;
      // The pause becomes the next due time instead of a sleep, leaving the worker free for other
      // tasks.
      if (g_.RestartAfterPanic(budget_, err)) return Clock::now() + g_.panic_timeout_;
      g_.EndedScheduled(id, start_, std::move(err));
      return std::nullopt;
    }
  }
  void Stopped() override {
    // The task hears of its stop before the group drops it, so this call has returned by the time
    // Wait or the destructor goes on.
    task_->Stopped();
    g_.EndedScheduled(id, start_, absl::OkStatus());
  }

  Scheduler::Id id = 0;  // set under the group's lock, maybe after a step has run

 private:
  Group& g_;
  const std::shared_ptr<Periodic> task_;
  int budget_;
  // Taken when the task is scheduled, so its cost includes the wait for the first step.
  const Clock::time_point start_ = Clock::now();
};

void Group::Schedule(std::shared_ptr<Periodic> task, SteadyTime first, const base::Sem* stop) {
  M().alive->WithLabelValues({name_})->Inc();
  auto s = std::make_shared<Scheduled>(*this, std::move(task));
  // Held over both Add and insert. A task that ends at once blocks in EndedScheduled until its id
  // is in the set; an erase before the insert would leave an id that nobody removes, and Wait
  // would hang.
  std::lock_guard<std::mutex> lock(mu_);
  s->id = scheduler_.Add(s, first, stop);
  scheduled_.insert(s->id);
}

void Group::EndedScheduled(const Scheduler::Id& id, Clock::time_point start, absl::Status err) {
  Ended(start, err);
  // The worker lets go of its share of the error before Wait can return it:
  // a status's count is changed in code the thread checker does not see.
  err = absl::OkStatus();
  std::lock_guard<std::mutex> lock(mu_);
  scheduled_.erase(id);
  // Notified under the lock, so a waiting destructor cannot destroy the condition variable during
  // the call. After the unlock the group may be gone, and callers must not touch it again.
  scheduled_done_.notify_all();
}

void Group::Record(const absl::Status& err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (err_.ok()) err_ = err;
}

absl::Status Group::Err() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

void Group::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done.load(std::memory_order_acquire)) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Joins without mu_, which a finishing task needs to record its error. It repeats until the list
// is empty because a running task may have spawned another meanwhile.
void Group::JoinAll(bool stop) {
  for (;;) {
    std::list<Worker> taken;
    {
      std::lock_guard<std::mutex> lock(mu_);
      taken.splice(taken.end(), workers_);
    }
    if (taken.empty()) return;
    for (Worker& w : taken) {
      if (stop) w.thread.request_stop();
      w.thread.join();
    }
  }
}

absl::Status Group::Wait() {
  JoinAll(/*stop=*/false);
  std::unique_lock<std::mutex> lock(mu_);
  scheduled_done_.wait(lock, [&] { return scheduled_.empty(); });
  // The error is not cleared, so a later Wait returns the same one even if newer tasks succeed.
  return err_;
}

}  // namespace qv::taskgroup
