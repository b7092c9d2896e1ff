#pragma once
// WorkerPool: the server's workers for handlers that may wait. Threads
// start as handlers are posted, one per handler waiting or running, up to
// `max`; a thread that found nothing to run for `idle` ends, so an idle
// server keeps none. A thread that cannot start (threads exhausted) leaves
// the handler to the running ones; with none running Post throws the
// std::system_error and the handler is not kept. Join runs what was posted
// and waits for every thread.
// Post is thread-safe; handlers may be move-only. Only server.cc includes
// this header (it carries Asio).

#include <cstddef>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "absl/time/time.h"

namespace qv::httpapi {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max, absl::Duration idle = absl::Seconds(10));
  ~WorkerPool() { Join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  template <class Handler>
  void Post(Handler&& h) {
    Admit();
    boost::asio::post(ctx_, [this, h = std::forward<Handler>(h)]() mutable {
      struct Done {
        WorkerPool* pool;
        ~Done() { pool->Finished(); }
      } done{this};
      h();
    });
  }

  // Runs the handlers posted so far and joins every thread; Post must not
  // be called after it.
  void Join();

  // Threads running now, for tests.
  size_t Threads() const;

 private:
  struct Thread {
    std::thread thread;
    bool ended = false;
  };
  // Counts a handler and starts a thread when none is free for it.
  void Admit();
  void Finished();
  void Run(std::list<Thread>::iterator self);
  // Joins the threads that ended; called with mu_ held.
  void ReapLocked();

  const size_t max_;
  const absl::Duration idle_;
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  mutable std::mutex mu_;
  size_t outstanding_ = 0;  // handlers posted and not yet finished
  size_t running_ = 0;      // threads that have not decided to end
  std::list<Thread> threads_;
};

}  // namespace qv::httpapi
