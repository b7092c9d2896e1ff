/*
 * Gathers fed records into a cache per category and hands the caches to a flush function by count,
 * by time or at the stop. Write queues a record and then notes its category in ready_; a worker
 * takes that entry, moves the record's points into the lane's cache and flushes a full one. Settle
 * turns a flush's outcome into the lane's refusal state, which later queued writes read. mu_
 * guards the worker bookkeeping and a lane's mutex guards its cache and refusal; the two are not
 * held together, and flushes run under neither.
 */
#include "agent/compactor.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "base/logger.h"
#include "feed/stats.h"
#include "metrics/registry.h"
#include "metrics/runtime.h"
#include "point/point.h"

namespace qv::agent {
namespace {

base::Logger& Log() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("io");
  return *log;
}

// Points the compactor refused because their queue could not keep points.
metrics::CounterVec& RefusedPoints() {
  static metrics::CounterVec* v = [] {
    metrics::CounterVec* c = metrics::NewCounterVec(
        {.Namespace = "quorvel",
         .Subsystem = "io",
         .Name = "feed_refused_point_total",
         .Help = "Points refused to inputs while their queue could not keep points",
         .Labels = {"name", "category"}});
    metrics::MustRegister({c});
    return c;
  }();
  return *v;
}

const absl::Status& ErrStopped() {
  static const auto* s = new absl::Status(absl::UnavailableError("compactor stopped"));
  return *s;
}

}  // namespace

CompactorOptions CompactorOptionsFor(const IOSettings& io, int cpus) {
  CompactorOptions o;
  if (io.feed_chan_size > 0) o.queue_capacity = io.feed_chan_size;
  if (io.max_cache_count > 0) o.max_cache_count = io.max_cache_count;
  if (io.flush_interval > absl::ZeroDuration()) o.flush_interval = io.flush_interval;
  // With no flush_workers set, 4 CPUs give 8 workers; a CPU count of 0 is raised to 1 and gives 2.
  o.workers = io.flush_workers > 0 ? static_cast<int>(io.flush_workers) : 2 * std::max(cpus, 1);
  return o;
}

Compactor::Compactor(CompactorOptions opt, FlushFunc flush) : opt_(opt), flush_(std::move(flush)) {
  const size_t capacity = static_cast<size_t>(std::max<int64_t>(opt_.queue_capacity, 1));
  for (point::Category cat : point::AllCategories()) {
    // No lane is added after this, so the other methods look lanes up without a lock. kUnknown
    // gets none, which makes Write reject its records.
    if (cat != point::Category::kUnknown) lanes_[cat] = std::make_unique<Lane>(capacity);
  }
  next_tick_ = std::chrono::steady_clock::now() + absl::ToChronoNanoseconds(opt_.flush_interval);
  std::lock_guard lock(mu_);
  AddWorkerLocked();
}

void Compactor::AddWorkerLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    // `ended` is set under mu_, which the worker then gives up only on its way out, so joining
    // here with mu_ held cannot deadlock.
    it->thread.join();  // it only returns after setting `ended`
    it = workers_.erase(it);
  }
  ++idle_;  // until it takes its first record
  ++running_;
  auto self = workers_.emplace(workers_.end());
  // RunWorker begins by locking mu_, which the caller holds, so it goes on only after self->thread
  // is assigned. A list keeps `self` valid while other workers come and go.
  self->thread = std::jthread([this, self] { RunWorker(self); });
}

Compactor::~Compactor() { Stop(); }

base::Chan<feed::FeedDataPtr>* Compactor::Reader(point::Category cat) {
  auto it = lanes_.find(cat);
  return it == lanes_.end() ? nullptr : &it->second->queue;
}

absl::Status Compactor::Write(feed::FeedDataPtr fd) {
  auto it = lanes_.find(fd->cat);
  if (it == lanes_.end()) {
    return absl::InvalidArgumentError(
        absl::StrCat("no queue for category ", std::string(point::String(fd->cat))));
  }
  const point::Category cat = it->first;
  Lane& lane = *it->second;
  if (fd->syncSend) {
    if (fd->pts.empty()) return absl::OkStatus();
    std::vector<point::PointRef> cached;
    {
      std::lock_guard lock(lane.mu);
      cached.swap(lane.cache);
    }
    // A copy of the pointers, as `cached` goes back to the lane if the flush fails. The record's
    // own points do not go back: the caller learns of their failure from the result.
    std::vector<point::PointRef> pts = cached;
    pts.insert(pts.end(), std::make_move_iterator(fd->pts.begin()),
               std::make_move_iterator(fd->pts.end()));
    fd.reset();
    absl::Status s = flush_(cat, std::move(pts), true);
    Settle(lane, s, std::move(cached));
    return s;
  }
  {
    std::lock_guard lock(lane.mu);
    if (!lane.refusing.ok()) {
      RefusedPoints()
          .WithLabelValues({feed::NameLabel(fd->input), std::string(point::String(cat))})
          ->Add(static_cast<double>(fd->pts.size()));
      return lane.refusing;
    }
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return ErrStopped();
  }
  // Called without mu_, as Send may wait for room that a worker can make only after taking mu_.
  // The ready_ entry comes after the record, so a worker that takes the entry has a record to
  // receive.
  if (!lane.queue.Send(std::move(fd))) return ErrStopped();
  {
    std::lock_guard lock(mu_);
    ready_.push_back(cat);
    // With one idle worker, one waiting entry starts nothing, but a second does (2 > 1). The new
    // worker counts as idle at once, so the next Write does not start another for the same entry.
    if (!stopping_ && ready_.size() > static_cast<size_t>(idle_) &&
        running_ < opt_.workers) {
      AddWorkerLocked();
    }
  }
  cv_.notify_one();
  return absl::OkStatus();
}

void Compactor::Settle(Lane& lane, const absl::Status& s, std::vector<point::PointRef> kept) {
  std::lock_guard lock(lane.mu);
  // Only an unavailable error makes the lane refuse inputs; a different error lifts an earlier
  // refusal just as a success does.
  lane.refusing = IsRefusal(s) ? s : absl::OkStatus();
  if (s.ok() || kept.empty()) return;
  // Back in front of what came meanwhile, for the next flush.
  kept.insert(kept.end(), std::make_move_iterator(lane.cache.begin()),
              std::make_move_iterator(lane.cache.end()));
  // Kept points a0, a1 and a newer b0 end up as a0, a1, b0.
  lane.cache.swap(kept);
}

void Compactor::WriteLastError(const std::string& err,
                               const std::vector<feed::LastErrorOption>& opts) {
  metrics::LastError e = metrics::NewLastError();
  for (const auto& o : opts) {
    if (o) o(&e);
  }
  if (e.Categories.empty()) e.Categories.push_back("unknown");
  for (const std::string& cat : e.Categories) metrics::CountLastError(e, cat, err);
}

void Compactor::RunWorker(std::list<Worker>::iterator self) {
  const auto interval = absl::ToChronoNanoseconds(opt_.flush_interval);
  std::unique_lock lock(mu_);
  auto idle_until = std::chrono::steady_clock::now() + interval;
  // Counted idle (by AddWorkerLocked) while waiting, busy while working.
  for (;;) {
    cv_.wait_until(lock, std::min(next_tick_, idle_until),
                   [this] { return stopping_ || !ready_.empty(); });
    if (stopping_) return;
    if (ready_.empty() && std::chrono::steady_clock::now() >= idle_until) {
      if (running_ > 1) {
        --idle_;
        --running_;
        self->ended = true;
        return;
      }
      // The last worker stays: its next idle period begins.
      idle_until = std::chrono::steady_clock::now() + interval;
    }
    if (!ready_.empty()) {
      const point::Category cat = ready_.front();
      ready_.pop_front();
      --idle_;
      lock.unlock();
      Lane& lane = *lanes_.at(cat);
      if (std::optional<feed::FeedDataPtr> fd = lane.queue.TryRecv()) {
        Append(cat, lane, std::move(*fd));
      }
      lock.lock();
      ++idle_;
      idle_until = std::chrono::steady_clock::now() + interval;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_tick_) continue;
    // Moved on before mu_ is released, so that no other worker flushes for the same tick. It
    // counts from now, so missed ticks are not made up for: with 10 s, a tick served at 25 s puts
    // the next at 35 s.
    next_tick_ = now + interval;
    --idle_;
    lock.unlock();
    FlushAll();
    lock.lock();
    ++idle_;
  }
}

void Compactor::Append(point::Category cat, Lane& lane, feed::FeedDataPtr fd) {
  std::vector<point::PointRef> full;
  {
    std::lock_guard lock(lane.mu);
    lane.cache.insert(lane.cache.end(), std::make_move_iterator(fd->pts.begin()),
                      std::make_move_iterator(fd->pts.end()));
    // The whole cache leaves, not just the limit: with a limit of 5, adding 3 points to 3 gives
    // one flush of 6. Swapping it out lets the flush run without the lane's lock.
    if (static_cast<int64_t>(lane.cache.size()) >= opt_.max_cache_count) full.swap(lane.cache);
  }
  fd.reset();
  if (!full.empty()) DoFlush(cat, lane, std::move(full));
}

void Compactor::FlushLane(point::Category cat, Lane& lane) {
  std::vector<point::PointRef> pts;
  {
    std::lock_guard lock(lane.mu);
    pts.swap(lane.cache);
  }
  if (!pts.empty()) DoFlush(cat, lane, std::move(pts));
}

void Compactor::FlushAll() {
  for (auto& [cat, lane] : lanes_) FlushLane(cat, *lane);
}

void Compactor::DoFlush(point::Category cat, Lane& lane, std::vector<point::PointRef> pts) {
  const size_t n = pts.size();
  // Passes a copy of the vector, since a refusal may send the same points back to the cache.
  absl::Status s = flush_(cat, pts, false);
  if (!s.ok()) Log().Warnf("flush %d points on %s: %s", n, point::String(cat), s.message());
  // After the stop there is no later flush to keep points for.
  bool stopping;
  {
    std::lock_guard lock(mu_);
    stopping = stopping_;
  }
  Settle(lane, s, IsRefusal(s) && !stopping ? std::move(pts) : std::vector<point::PointRef>());
}

void Compactor::Stop() {
  std::call_once(stopped_, [this] {
    {
      std::lock_guard lock(mu_);
      // Set under mu_, so a worker between its check and its wait cannot miss the wake-up.
      stopping_ = true;
    }
    cv_.notify_all();
    // No worker starts once stopping_ is set, so the list is fixed here.
    std::list<Worker> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    workers.clear();  // joins
    // Records sent before the close are still received.
    for (auto& [cat, lane] : lanes_) {
      lane->queue.Close();
      while (std::optional<feed::FeedDataPtr> fd = lane->queue.TryRecv()) {
        std::lock_guard lock(lane->mu);
        for (point::PointRef& p : (*fd)->pts) lane->cache.push_back(std::move(p));
      }
    }
    FlushAll();
  });
}

}  // namespace qv::agent
