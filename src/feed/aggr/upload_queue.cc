/*
 * Runs jobs on worker threads that share one mutex-guarded queue. Push adds a job and wakes a
 * worker, Work runs it with the lock released, and Drain waits for both the queue and the running
 * count to reach zero.
 */
#include "feed/aggr/upload_queue.h"

namespace qv::feed::aggr {

UploadQueue::~UploadQueue() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    left.swap(jobs_);
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Called after the joins and without the lock, so the callbacks cannot race with a worker.
  for (Job& j : left) {
    if (j.dropped) j.dropped();
  }
}

bool UploadQueue::Push(Job job) {
  {
    std::lock_guard lock(mu_);
    if (stop_ || jobs_.size() >= max_jobs_ || bytes_ + job.bytes > max_bytes_) return false;
    bytes_ += job.bytes;
    jobs_.push_back(std::move(job));
    if (threads_.empty()) {
      for (size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
    }
  }
  cv_.notify_one();
  return true;
}

void UploadQueue::Drain() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void UploadQueue::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    bytes_ -= job.bytes;
    ++running_;
    lock.unlock();
    job.run();
    // Frees the job's captures before running_ falls, so they are gone when Drain returns.
    job = Job{};
    lock.lock();
    --running_;
    idle_cv_.notify_all();
  }
}

}  // namespace qv::feed::aggr
