#include "httpapi/worker_pool.h"

#include <iterator>
#include <system_error>

namespace qv::httpapi {

WorkerPool::WorkerPool(size_t max, absl::Duration idle)
    : max_(max > 0 ? max : 1), idle_(idle), work_(boost::asio::make_work_guard(ctx_)) {}

void WorkerPool::Admit() {
  std::lock_guard lock(mu_);
  ReapLocked();
  ++outstanding_;
  if (outstanding_ <= running_ || running_ >= max_) return;
  auto self = threads_.emplace(threads_.end());
  try {
    self->thread = std::thread([this, self] { Run(self); });
  } catch (const std::system_error&) {
    threads_.erase(self);
    // The running threads take the handler in turn; with none it cannot run.
    if (running_ > 0) return;
    --outstanding_;
    throw;
  }
  ++running_;
}

void WorkerPool::Finished() {
  std::lock_guard lock(mu_);
  --outstanding_;
}

void WorkerPool::Run(std::list<Thread>::iterator self) {
  for (;;) {
    const size_t ran = ctx_.run_for(absl::ToChronoNanoseconds(idle_));
    std::lock_guard lock(mu_);
    // Stopped: Join released the context and its work ran out. Otherwise a
    // thread that was idle for a whole period ends while the others cover
    // every handler waiting or running.
    if (ctx_.stopped() || (ran == 0 && outstanding_ < running_)) {
      --running_;
      self->ended = true;
      return;
    }
  }
}

void WorkerPool::ReapLocked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    it->thread.join();
    it = threads_.erase(it);
  }
}

void WorkerPool::Join() {
  work_.reset();
  std::list<Thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.splice(threads.end(), threads_);
  }
  for (Thread& t : threads) t.thread.join();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace qv::httpapi
