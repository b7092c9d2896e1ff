/*
 * Runs the service's work on threads the program owns and ends them in two steps. Stop closes
 * `stop`, the watcher task wakes and closes `done`, and that releases both the sync loop and Stop
 * itself.
 */
#include "upgrader/program.h"

#include "base/strview.h"

namespace qv::upgrader {

// This wait has no limit, so tasks that wait for `stop` or `done` need Stop called first.
Program::~Program() {
  for (std::thread& t : tasks_) {
    if (t.joinable()) t.join();
  }
}

absl::Status Program::Start(service::Service&) {
  if (!entry_) return absl::FailedPreconditionError("entry not set");
  entry_(*this);
  return absl::OkStatus();
}

absl::Status Program::Stop(service::Service&) {
  stop_.Close();
  done_.Wait();
  return absl::OkStatus();
}

void Program::Spawn(std::function<void()> task) {
  std::lock_guard lock(mu_);
  // Counted before the thread exists, so Join cannot see zero while a task is about to start.
  ++running_;
  tasks_.emplace_back([this, task = std::move(task)] {
    task();
    std::lock_guard done(mu_);
    --running_;
    ended_.notify_all();
  });
}

bool Program::Join(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mu_);
  if (!ended_.wait_for(lock, limit, [&] { return running_ == 0; })) return false;
  lock.unlock();
  for (std::thread& t : tasks_) {
    if (t.joinable()) t.join();
  }
  return true;
}

Program::Entry EntryFunc(SyncLoop start_zcx, std::shared_ptr<base::Logger> log) {
  return [start_zcx = std::move(start_zcx), log = std::move(log)](Program& program) {
    program.Spawn([&program, start_zcx, log] {
      if (absl::Status s = start_zcx(program.done()); !s.ok()) {
        log->Errorf("startZCX failed: %s", base::ToStd(s.message()));
      }
    });
    program.Spawn([&program] {
      program.stop().Wait();
      program.CloseDone();
    });
  };
}

}  // namespace qv::upgrader
