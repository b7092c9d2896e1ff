/*
 * Spreads the items of a call over the calling thread and a shared pool. FanOut puts the call's
 * state in a Job, queues one entry per extra lane and then works as lane 0 itself; lanes claim
 * indices from the Job's atomic counter until none are left. The caller can therefore drain the
 * items even when every pool thread is busy, and waits just for those already claimed.
 */
#include "metrics/fan_out.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::taskgroup {
namespace {

// One FanOut call; lanes on the pool hold it, so a lane that starts after
// the call has returned finds no item left and touches nothing else.
struct Job {
  // Points at the caller's function, valid until FanOut returns. A lane dereferences it after
  // claiming an index below n, and FanOut waits for each such item.
  const std::function<void(int, size_t)>* fn;
  size_t n;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t done = 0;
  std::exception_ptr error;

  void RunLane(int lane) {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      std::exception_ptr e;
      try {
        (*fn)(lane, i);
      } catch (...) {
        e = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mu);
      // Keeps the exception recorded first in time, which need not be that of the lowest index.
      if (e && !error) error = e;
      if (++done == n) cv.notify_all();
    }
  }
};

class Pool {
 public:
  void Push(std::shared_ptr<Job> job, int lane) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.emplace_back(std::move(job), lane);
    // Queued lanes are weighed against idle threads, since a notified thread counts as idle until
    // it wakes: with one idle and two queued, another is started.
    if (queue_.size() > idle_ && threads_.size() < static_cast<size_t>(kFanOutThreads)) {
      threads_.emplace_back([this] { Work(); });
    }
    cv_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      auto [job, lane] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job->RunLane(lane);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::shared_ptr<Job>, int>> queue_;
  size_t idle_ = 0;  // threads waiting for a lane
  std::vector<std::thread> threads_;  // live until exit
};

Pool& SharedPool() {
  static auto* p = new Pool();
  return *p;
}

}  // namespace

void FanOut(size_t n, int lanes, const std::function<void(int lane, size_t i)>& fn) {
  const int used = static_cast<int>(std::min<size_t>(n, static_cast<size_t>(std::max(lanes, 1))));
  if (used <= 1) {
    for (size_t i = 0; i < n; ++i) fn(0, i);
    return;
  }
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->n = n;
  for (int lane = 1; lane < used; ++lane) SharedPool().Push(job, lane);
  job->RunLane(0);
  std::unique_lock<std::mutex> lock(job->mu);
  job->cv.wait(lock, [&] { return job->done == n; });
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace qv::taskgroup
