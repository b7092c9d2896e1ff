#pragma once
// The compactor: the feed's output in the agent. Fed records wait in a
// bounded queue per category (Reader); the workers move their points into
// the category's cache, and a cache goes to the flush function (the gateway
// client's Write) once it holds `max_cache_count` points, and in any case at
// every `flush_interval`.
//
// A synchronous record (a write request that is answered only after its
// points are stored) skips the queue: its points, after whatever the cache
// held, go to the flush function in the caller's thread before Write returns,
// and the flush function's error is Write's.
//
// One worker runs from the start (it also keeps the interval); more start
// while records wait and every running worker is busy, up to `workers`, and
// a worker that found nothing to do for a whole flush interval ends while
// another one runs.
//
// Stop ends the workers and hands every queued and cached point to the flush
// function, so an orderly stop loses nothing that was written before it.
// Writes after Stop fail with "compactor stopped".

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/chan.h"
#include "feed/io.h"

namespace qv::agent {

struct CompactorOptions {
  int64_t queue_capacity = 1;  // io.feed_chan_size; at least 1
  int workers = 1;             // io.flush_workers: the most at once; at least 1
  int64_t max_cache_count = 1000;
  absl::Duration flush_interval = absl::Seconds(10);
};

// The settings of [io]: non-positive values take their defaults, and no
// flush workers means twice the CPU cores.
struct IOSettings {
  int64_t feed_chan_size = 0;
  int64_t max_cache_count = 0;
  absl::Duration flush_interval;
  int64_t flush_workers = 0;
};
CompactorOptions CompactorOptionsFor(const IOSettings& io, int cpus);

// `durable`: the points of a synchronous record, which must be stored where a
// crash of the process does not lose them before the call returns.
using FlushFunc =
    std::function<absl::Status(point::Category, std::vector<point::PointRef>, bool durable)>;

class Compactor final : public feed::FeederOutputer {
 public:
  Compactor(CompactorOptions opt, FlushFunc flush);
  ~Compactor() override;
  Compactor(const Compactor&) = delete;
  Compactor& operator=(const Compactor&) = delete;

  base::Chan<feed::FeedDataPtr>* Reader(point::Category cat) override;
  absl::Status Write(feed::FeedDataPtr fd) override;
  void WriteLastError(const std::string& err,
                      const std::vector<feed::LastErrorOption>& opts) override;

  // Idempotent; returns once every point has been handed to the flush
  // function.
  void Stop();

  const CompactorOptions& options() const { return opt_; }

 private:
  struct Lane {
    explicit Lane(size_t capacity) : queue(capacity) {}
    base::Chan<feed::FeedDataPtr> queue;
    std::mutex mu;
    std::vector<point::PointRef> cache;
    absl::Status refusing;  // the last refused flush's error; OK since one succeeded
  };
  static bool IsRefusal(const absl::Status& s) { return absl::IsUnavailable(s); }
  // Records a flush's outcome; a refused flush's points (`kept`) go back in
  // front of the cache.
  void Settle(Lane& lane, const absl::Status& s, std::vector<point::PointRef> kept);

  struct Worker {
    std::jthread thread;
    bool ended = false;  // under mu_
  };
  // Starts a worker, joining those that ended; called with mu_ held.
  void AddWorkerLocked();
  void RunWorker(std::list<Worker>::iterator self);
  // Moves the record's points into the lane's cache; flushes a full cache.
  void Append(point::Category cat, Lane& lane, feed::FeedDataPtr fd);
  void FlushLane(point::Category cat, Lane& lane);
  void FlushAll();
  void DoFlush(point::Category cat, Lane& lane, std::vector<point::PointRef> pts);

  const CompactorOptions opt_;
  const FlushFunc flush_;
  std::map<point::Category, std::unique_ptr<Lane>> lanes_;  // fixed after construction

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<point::Category> ready_;  // one entry per record queued
  std::chrono::steady_clock::time_point next_tick_;
  bool stopping_ = false;
  int idle_ = 0;     // workers waiting for a record or the tick
  int running_ = 0;  // workers that have not ended
  std::once_flag stopped_;
  std::list<Worker> workers_;  // under mu_
};

}  // namespace qv::agent
