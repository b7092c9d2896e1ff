#pragma once
// Uploads run in the background by a few threads, so that the feed never
// waits on the gateway for them. The queue is bounded in jobs and in bytes:
// Push never blocks, and refuses a job past either bound. The threads start
// with the first job. Destruction lets the jobs that are running end (each is
// bounded by its own deadline) and drops those still queued, calling their
// `dropped`.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::feed::aggr {

class UploadQueue {
 public:
  struct Job {
    std::function<void()> run;
    std::function<void()> dropped;
    int64_t bytes = 0;
  };

  UploadQueue(size_t workers, size_t max_jobs, int64_t max_bytes)
      : workers_(workers), max_jobs_(max_jobs), max_bytes_(max_bytes) {}
  ~UploadQueue();
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // False, and the job is not taken, when the queue is full.
  bool Push(Job job);
  // Waits until no job is queued or running.
  void Drain();

 private:
  void Work();

  const size_t workers_;
  const size_t max_jobs_;
  const int64_t max_bytes_;
  std::mutex mu_;
  std::condition_variable cv_;       // a job came, or the queue stops
  std::condition_variable idle_cv_;  // a job ended
  std::deque<Job> jobs_;
  int64_t bytes_ = 0;
  size_t running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qv::feed::aggr
