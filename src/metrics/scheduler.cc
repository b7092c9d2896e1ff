#include "metrics/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "base/install_paths.h"

namespace qv::taskgroup {

using StopCallback = std::stop_callback<std::function<void()>>;

// A due task that has waited this long while every worker was in a step gets
// a spare worker, at most one per this time.
constexpr auto kLate = std::chrono::seconds(1);

struct Scheduler::State {
  struct Entry {
    std::shared_ptr<Periodic> task;
    SteadyTime due;
    bool running = false;
    bool stopping = false;
    std::unique_ptr<StopCallback> on_stop;
  };

  State(int n, const base::Sem& e)
      : workers_wanted(std::max(n, 1)),
        most_workers(static_cast<size_t>(workers_wanted + kSpareWorkers)),
        exit(e) {}

  void StartWorkerLocked() {
    threads.emplace_back([this] { Work(); });
  }

  // Steps that wait on the network hold their worker: when every worker is
  // in a step and a due task is late, one more worker starts (spares stay).
  void Watch() {
    std::unique_lock<std::mutex> lock(mu);
    SteadyTime next_spare = SteadyTime::min();
    while (!closing) {
      if (busy < threads.size() || timers.empty() || threads.size() >= most_workers) {
        watch_cv.wait(lock);
        continue;
      }
      const SteadyTime at = std::max(timers.begin()->first + kLate, next_spare);
      const SteadyTime now = std::chrono::steady_clock::now();
      if (now < at) {
        watch_cv.wait_until(lock, at);
        continue;
      }
      StartWorkerLocked();
      next_spare = now + kLate;
    }
  }

  // Marks the task to end; a waiting task becomes due now. mu held.
  void StopLocked(Id id) {
    auto it = entries.find(id);
    if (it == entries.end() || it->second.stopping) return;
    Entry& e = it->second;
    e.stopping = true;
    if (!e.running) {
      timers.erase({e.due, id});
      e.due = SteadyTime::min();
      timers.insert({e.due, id});
    }
    cv.notify_one();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mu);
    while (!closing) {
      if (timers.empty()) {
        cv.wait(lock);
        continue;
      }
      auto [due, id] = *timers.begin();
      if (due > std::chrono::steady_clock::now()) {
        cv.wait_until(lock, due);
        continue;
      }
      timers.erase(timers.begin());
      Entry& e = entries.at(id);
      e.running = true;
      if (++busy == threads.size()) watch_cv.notify_one();
      // The exit signal is closed before its callback marks the tasks.
      const bool stopping = e.stopping || exit.IsClosed();
      std::shared_ptr<Periodic> task = e.task;
      lock.unlock();
      std::optional<SteadyTime> next;
      if (stopping) {
        task->Stopped();
      } else {
        try {
          next = task->Step();
        } catch (...) {
          next.reset();
        }
      }
      std::unique_ptr<StopCallback> dropped;
      lock.lock();
      --busy;
      Entry& after = entries.at(id);
      after.running = false;
      if (!next || stopping) {
        dropped = std::move(after.on_stop);
        entries.erase(id);
        cv.notify_all();  // Stop and the destructor wait for ends
      } else {
        after.due = after.stopping ? SteadyTime::min() : *next;
        timers.insert({after.due, id});
        cv.notify_one();
      }
      // A stop callback is dropped unlocked: dropping waits for one that runs.
      lock.unlock();
      dropped.reset();
      lock.lock();
    }
  }

  const int workers_wanted;
  const size_t most_workers;
  const base::Sem& exit;
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable watch_cv;  // the watcher's own: a worker's wake-up never goes to it
  size_t busy = 0;                   // workers in a step or a Stopped call
  std::map<Id, Entry> entries;
  std::set<std::pair<SteadyTime, Id>> timers;
  Id next_id = 1;
  bool closing = false;
  std::vector<std::jthread> threads;  // the workers
  std::jthread watcher;
  std::optional<StopCallback> on_exit;
};

Scheduler::Scheduler(int workers, const base::Sem* exit)
    : s_(std::make_unique<State>(workers, exit != nullptr ? *exit : base::Exit())) {
  s_->on_exit.emplace(s_->exit.Token(), std::function<void()>([s = s_.get()] {
                        std::lock_guard<std::mutex> lock(s->mu);
                        for (auto& [id, e] : s->entries) s->StopLocked(id);
                        s->cv.notify_all();
                      }));
}

Scheduler::~Scheduler() {
  s_->on_exit.reset();
  {
    std::unique_lock<std::mutex> lock(s_->mu);
    for (auto& [id, e] : s_->entries) s_->StopLocked(id);
    s_->cv.notify_all();
    if (!s_->threads.empty()) s_->cv.wait(lock, [&] { return s_->entries.empty(); });
    s_->closing = true;
    s_->cv.notify_all();
    s_->watch_cv.notify_all();
  }
  if (s_->watcher.joinable()) s_->watcher.join();
  s_->threads.clear();  // joins
}

Scheduler::Id Scheduler::Add(std::shared_ptr<Periodic> task, SteadyTime first,
                             const base::Sem* stop) {
  std::unique_lock<std::mutex> lock(s_->mu);
  if (s_->threads.empty()) {
    for (int i = 0; i < s_->workers_wanted; ++i) s_->StartWorkerLocked();
    s_->watcher = std::jthread([s = s_.get()] { s->Watch(); });
  }
  const Id id = s_->next_id++;
  State::Entry& e = s_->entries[id];
  e.task = std::move(task);
  e.due = first;
  s_->timers.insert({first, id});
  s_->cv.notify_one();
  s_->watch_cv.notify_one();
  if (s_->exit.IsClosed()) s_->StopLocked(id);
  if (stop != nullptr) {
    // Registering runs the callback at once when `stop` is closed already.
    lock.unlock();
    auto cb = std::make_unique<StopCallback>(stop->Token(),
                                             std::function<void()>([s = s_.get(), id] {
                                               std::lock_guard<std::mutex> hold(s->mu);
                                               s->StopLocked(id);
                                             }));
    lock.lock();
    auto it = s_->entries.find(id);
    if (it != s_->entries.end()) it->second.on_stop = std::move(cb);
    lock.unlock();  // a callback of an ended task is dropped unlocked
  }
  return id;
}

void Scheduler::Stop(Id id) {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->StopLocked(id);
}

int Scheduler::Workers() const { return s_->workers_wanted; }

Scheduler& SharedScheduler() {
  static auto* s = new Scheduler(
      std::max(2, static_cast<int>(std::thread::hardware_concurrency())));  // lives until exit
  return *s;
}

}  // namespace qv::taskgroup
