#pragma once
// The upgrader as the program its service runs. Start runs the entry
// function, which starts the work and returns at once; Stop closes `stop` and
// waits until `done` is closed. EntryFunc's entry starts two tasks: the sync
// loop (its error logged as "startZCX failed: ...", and it ends once `done`
// closes) and a watcher that closes `done` once `stop` is closed. The tasks
// are the program's; Join waits for them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "absl/status/status.h"
#include "base/logger.h"
#include "base/sem.h"
#include "service/service.h"

namespace qv::upgrader {

class Program : public service::Interface {
 public:
  using Entry = std::function<void(Program&)>;

  explicit Program(Entry entry) : entry_(std::move(entry)) {}
  // Joins the tasks (see Join for a bounded wait).
  ~Program() override;

  // "entry not set" without an entry.
  absl::Status Start(service::Service& service) override;
  absl::Status Stop(service::Service& service) override;

  const base::Sem& stop() const { return stop_; }
  const base::Sem& done() const { return done_; }
  void CloseDone() { done_.Close(); }

  // Runs `task` on a thread the program owns.
  void Spawn(std::function<void()> task);
  // Waits at most `limit` for every task; true when all have ended.
  bool Join(std::chrono::nanoseconds limit);

 private:
  Entry entry_;
  base::Sem stop_, done_;
  std::mutex mu_;
  std::list<std::thread> tasks_;
  int running_ = 0;
  std::condition_variable ended_;
};

// The sync loop: runs until `done` closes. Fails when the agent's address is
// not configured.
using SyncLoop = std::function<absl::Status(const base::Sem& done)>;

Program::Entry EntryFunc(SyncLoop start_zcx, std::shared_ptr<base::Logger> log);

}  // namespace qv::upgrader
