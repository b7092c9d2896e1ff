/*
 * Moves bodies between writers and flush workers through a bounded memory queue with a disk cache
 * behind it. Put offers a body to memory and falls back to PutDisk, which may wait on a full
 * cache; Get drains memory before it reads disk, while DiskGet works on the disk alone, under a
 * lease. mem_mu_ guards the memory queue and the counter puts_, which every successful put raises.
 * A reader takes PutCount first, then looks at the queue, then waits, so that no put slips by
 * unseen.
 */
#include "gateway/wal/wal_queue.h"

#include <chrono>

#include "absl/strings/str_format.h"
#include "base/install_paths.h"
#include "gateway/io_metrics.h"
#include "gateway/wal/wal_log.h"
#include "point/category.h"

namespace qv::gateway {
namespace {

class DiskCacheCache : public Cache {
 public:
  explicit DiskCacheCache(std::unique_ptr<diskcache::DiskCache> dc) : dc_(std::move(dc)) {}
  absl::Status BufCallbackGet(const diskcache::BufFunc& bfn, const diskcache::Fn& fn) override {
    return dc_->BufCallbackGet(bfn, fn);
  }
  absl::StatusOr<diskcache::Lease> Take(const diskcache::BufFunc& bfn,
                                        std::string_view* record) override {
    return dc_->Take(bfn, record);
  }
  absl::Status Settle(const diskcache::Lease& lease, bool consumed) override {
    return dc_->Settle(lease, consumed);
  }
  absl::Status Close() override { return dc_->Close(); }
  absl::Status Put(std::string_view data) override { return dc_->Put(data); }
  int64_t Size() const override { return dc_->Size(); }
  bool HasRecords() const override { return dc_->HasRecords(); }

 private:
  std::unique_ptr<diskcache::DiskCache> dc_;
};

// Memory bodies count under "M" when they are put, disk bodies under "D" only when they are read
// back, and refused ones under "drop".
void CountPoints(point::Category cat, std::string_view status, int32_t n) {
  IOMetrics()
      .wal_point_total->WithLabelValues({std::string(point::Alias(cat)), std::string(status)})
      ->Add(n);
}

// Gives the disk cache the marshal buffer of a pooled body to read into.
diskcache::BufFunc BodyBuffer(std::unique_ptr<Body>& slot, const std::vector<BodyOpt>& options) {
  // The body is made only when the cache asks for a buffer; a read that never asks leaves the slot
  // null, which the callers test for. Slot and options are held by reference, so the function must
  // not outlive the call it is passed to.
  return [&slot, &options]() -> std::span<char> {
    if (!slot) slot = GetNewBufferBody(options);
    return std::span<char>(slot->MarshalBuf.data(), slot->MarshalBuf.size());
  };
}

absl::Status LoadDiskRecord(Body& body, std::string_view record) {
  if (absl::Status s = body.LoadCache(record); !s.ok()) return s;
  body.From = WalFrom::kDisk;
  body.Gzon = IsGzip(body.Buf());
  return absl::OkStatus();
}

}  // namespace

std::unique_ptr<Cache> DiskCacheAdapter(std::unique_ptr<diskcache::DiskCache> dc) {
  return std::make_unique<DiskCacheCache>(std::move(dc));
}

WALQueue::WALQueue(point::Category cat, std::unique_ptr<Cache> disk, int64_t mem_cap,
                   WALWait wait)
    : cat_(cat), disk_(std::move(disk)), mem_cap_(mem_cap), wait_(wait) {
  if (wait_.stop == nullptr) wait_.stop = &base::Exit();
  if (mem_cap_ >= 0) WALLog()->Infof("set wal mem queue cap to %d", mem_cap_);
}

size_t WALQueue::MemLen() const {
  std::lock_guard<std::mutex> lock(mem_mu_);
  return mem_.size();
}

bool WALQueue::TryPushMem(std::unique_ptr<Body>& body) {
  {
    std::lock_guard<std::mutex> lock(mem_mu_);
    // The signed cast matters: with mem_cap_ at -1 even an empty queue gives 0 >= -1 and refuses,
    // while an unsigned comparison would turn -1 into a huge bound.
    if (static_cast<int64_t>(mem_.size()) >= mem_cap_) return false;
    mem_.push_back(std::move(body));
    ++puts_;
  }
  put_cv_.notify_one();
  return true;
}

// Raising puts_ under the waiters' mutex closes the gap between a waiter's check and its sleep;
// without the lock the notification could fall in between and be lost.
void WALQueue::CountPut() {
  {
    std::lock_guard<std::mutex> lock(mem_mu_);
    ++puts_;
  }
  put_cv_.notify_one();
}

uint64_t WALQueue::PutCount() const {
  std::lock_guard<std::mutex> lock(mem_mu_);
  return puts_;
}

void WALQueue::WaitForBody(uint64_t seen, absl::Duration timeout, const base::Sem& stop) const {
  std::unique_lock<std::mutex> lock(mem_mu_);
  // Comparing with the caller's earlier count also catches a put made before this wait began: with
  // seen = 5, a put that raised puts_ to 6 already satisfies the condition.
  stop.WaitUntil(lock, put_cv_, base::Sem::DeadlineAfter(absl::ToChronoNanoseconds(timeout)),
                 [&] { return puts_ != seen; });
}

absl::Status WALQueue::PutRecord(std::string_view data) {
  absl::Status s = disk_->Put(data);
  if (s.ok()) CountPut();
  return s;
}

std::unique_ptr<Body> WALQueue::TryPopMem() {
  std::lock_guard<std::mutex> lock(mem_mu_);
  if (mem_.empty()) return nullptr;
  std::unique_ptr<Body> b = std::move(mem_.front());
  mem_.pop_front();
  return b;
}

std::unique_ptr<WALQueue> NewWAL(WALConf& conf, point::Category cat, std::unique_ptr<Cache> disk,
                                 WALWait wait) {
  if (conf.Workers < 1) conf.Workers = 1;
  // Needs Workers settled first. Any value but -1 gives way to the worker count: 100 with 4
  // workers becomes 4, and -2 yields a memory queue too.
  if (conf.MemCap != -1) conf.MemCap = conf.Workers;
  return std::make_unique<WALQueue>(cat, std::move(disk), conf.MemCap, wait);
}

std::string WALQueue::String() const {
  return absl::StrFormat("{cat: %s, mem: %d, disk: %d, noDrop: %s}", point::String(cat_), MemLen(),
                         disk_->Size(), no_drop_ ? "true" : "false");
}

absl::Status WALQueue::Put(std::unique_ptr<Body> body) {
  // Read before the push, which on success moves the body to where a reader may already take it.
  const int32_t pts = body->Npts();
  if (TryPushMem(body)) {
    CountPoints(cat_, "M", pts);
    return absl::OkStatus();
  }
  return PutOnDisk(std::move(body));
}

absl::Status WALQueue::PutOnDisk(std::unique_ptr<Body> body) {
  const int32_t pts = body->Npts();
  if (auto log = WALLog(); log->Enabled(base::LogLevel::kDebug)) {
    log->Debugf("dump body %s to disk queue", body->String());
  }
  absl::Status s = PutDisk(*body);
  if (!s.ok()) CountPoints(cat_, "drop", pts);
  PutBody(std::move(body));
  return s;
}

absl::Status WALQueue::PutDisk(Body& body) {
  absl::StatusOr<std::string_view> data = body.Dump();
  if (!data.ok()) return data.status();
  int retried = 0;
  absl::Status s;
  for (;;) {
    s = disk_->Put(*data);
    // Only a full cache on a no-drop queue is worth another try; other errors end the loop at
    // once. Three refusals and then a success make four puts and retried = 3.
    if (s.ok() || !no_drop_ || !diskcache::Is(s, diskcache::ErrCacheFull())) break;
    if (!wait_.stop->SleepOrClose(absl::ToChronoNanoseconds(wait_.full_retry))) {
      s = absl::AbortedError(absl::StrFormat("exiting while WAL on %s is full: %s",
                                             point::String(cat_), s.message()));
      break;
    }
    ++retried;
  }
  if (s.ok()) CountPut();
  if (retried > 0) {
    WALLog()->Warnf("WAL retried %d times", retried);
    IOMetrics().wal_put_retried->WithLabelValues({std::string(point::Alias(cat_))})->Observe(retried);
  }
  return s;
}

absl::StatusOr<std::unique_ptr<Body>> WALQueue::Get(const std::vector<BodyOpt>& options) {
  if (std::unique_ptr<Body> b = TryPopMem()) return b;
  std::unique_ptr<Body> body;
  std::string_view record;
  // The view is used after the callback returned, so it has to point into the body's buffer, which
  // lives as long as body.
  absl::Status s = disk_->BufCallbackGet(BodyBuffer(body, options), [&record](std::string_view r) {
    record = r;
    return absl::OkStatus();
  });
  if (!s.ok()) {
    if (body) PutBody(std::move(body));
    if (diskcache::IsNoData(s)) return std::unique_ptr<Body>();
    WALLog()->Errorf("BufCallbackGet: %s", s.message());
    return s;
  }
  if (record.empty() || !body) {
    WALLog()->Debugf("no data available");
    if (body) PutBody(std::move(body));
    return std::unique_ptr<Body>();
  }
  WALLog()->Debugf("from queue get %d bytes", record.size());
  s = LoadDiskRecord(*body, record);
  if (body->Buf().empty()) {
    PutBody(std::move(body));
    if (!s.ok()) return s;
    return std::unique_ptr<Body>();
  }
  CountPoints(cat_, "D", body->Npts());
  if (!s.ok()) {
    PutBody(std::move(body));
    return s;
  }
  return body;
}

absl::Status WALQueue::DiskGet(const WalBodyCallback& cb, const std::vector<BodyOpt>& options) {
  std::unique_ptr<Body> body;
  std::string_view record;
  absl::StatusOr<diskcache::Lease> lease = disk_->Take(BodyBuffer(body, options), &record);
  absl::Status s = lease.status();
  if (lease.ok() && !record.empty() && body) {
    // s stays OK here, so Settle below consumes the unreadable record; keeping it would bring the
    // same record back on the next call.
    if (absl::Status ls = LoadDiskRecord(*body, record); !ls.ok()) {
      WALLog()->Warnf("load cache failed: %s, ignored", ls.message());
    } else {
      if (cat_ != point::Category::kUnknown) CountPoints(cat_, "D", body->Npts());
      s = cb(body);
      if (!s.ok()) WALLog()->Warnf("walBodyCallback: %s, we try again, ignored", s.message());
    }
  }
  // A lease is settled even when its record was empty, with s telling whether the record goes. A
  // Settle error is reported only when nothing failed before it.
  if (lease.ok()) {
    if (absl::Status ss = disk_->Settle(*lease, s.ok()); !ss.ok() && s.ok()) s = ss;
  }
  // The callback gets the pointer by reference and may have moved the body out.
  if (body) PutBody(std::move(body));
  if (s.ok() || diskcache::IsNoData(s)) return absl::OkStatus();
  return s;
}

absl::Status WALQueue::Close() {
  // Bodies left in memory go to disk, so that the next start sends them.
  std::deque<std::unique_ptr<Body>> left;
  {
    std::lock_guard<std::mutex> lock(mem_mu_);
    // Taking the bodies out first lets PutDisk run without mem_mu_, which its CountPut locks
    // again; holding the mutex across the loop would deadlock.
    left.swap(mem_);
  }
  for (auto& b : left) {
    const int32_t pts = b->Npts();
    if (absl::Status s = PutDisk(*b); !s.ok()) {
      CountPoints(cat_, "drop", pts);
      WALLog()->Warnf("keep body %s on disk at close: %s", b->String(), s.message());
    }
    PutBody(std::move(b));
  }
  return disk_->Close();
}

}  // namespace qv::gateway
