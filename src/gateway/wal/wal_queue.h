#pragma once
// WALQueue: one category's write-ahead queue, a small in-memory queue in
// front of an on-disk FIFO. Put hands a body to memory when there is room,
// else stores its record on disk; Get takes from memory first, then disk.
// Put, Get and DiskGet may run from any number of threads; each body is
// taken by exactly one reader. Readers that found the queue empty wait in
// WaitForBody, which every put ends, so a body finds an idle reader instead
// of overflowing to disk. Close moves the bodies still in memory to disk;
// bodies on disk are read again after a restart.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/sem.h"
#include "diskcache/disk_cache.h"
#include "gateway/body.h"
#include "gateway/halvern.h"

namespace qv::gateway {

// The storage a queue needs; DiskCache is the one implementation.
class Cache {
 public:
  virtual ~Cache() = default;
  virtual absl::Status BufCallbackGet(const diskcache::BufFunc& bfn, const diskcache::Fn& fn) = 0;
  // See DiskCache::Take and DiskCache::Settle.
  virtual absl::StatusOr<diskcache::Lease> Take(const diskcache::BufFunc& bfn,
                                                std::string_view* record) = 0;
  virtual absl::Status Settle(const diskcache::Lease& lease, bool consumed) = 0;
  virtual absl::Status Close() = 0;
  virtual absl::Status Put(std::string_view data) = 0;
  virtual int64_t Size() const = 0;
  // Records may be stored; true where that is not known yet.
  virtual bool HasRecords() const { return Size() > 0; }
};

// Wraps an opened disk cache.
std::unique_ptr<Cache> DiskCacheAdapter(std::unique_ptr<diskcache::DiskCache> dc);

// How a no-drop Put waits on a full cache: the pause between tries and the
// signal that ends the wait (the process's exit signal by default).
struct WALWait {
  absl::Duration full_retry = absl::Seconds(1);
  const base::Sem* stop = nullptr;
};

using WalBodyCallback = std::function<absl::Status(std::unique_ptr<Body>&)>;

class WALQueue {
 public:
  // `mem_cap` < 0: no memory queue.
  WALQueue(point::Category cat, std::unique_ptr<Cache> disk, int64_t mem_cap, WALWait wait);
  WALQueue(const WALQueue&) = delete;
  WALQueue& operator=(const WALQueue&) = delete;

  // On success the queue owns the body; on failure the body is dropped and
  // counted. A no-drop queue waits on a full cache until the put succeeds
  // or the stop signal closes.
  absl::Status Put(std::unique_ptr<Body> body);
  // As Put, but always to disk.
  absl::Status PutOnDisk(std::unique_ptr<Body> body);
  // The next body of the memory queue; null when it is empty.
  std::unique_ptr<Body> GetMem() { return TryPopMem(); }
  // The next body, memory first; null with OK when both are empty.
  absl::StatusOr<std::unique_ptr<Body>> Get(const std::vector<BodyOpt>& options);
  // Hands the next disk record as a body to `cb`, which runs outside the
  // disk cache's locks (so that several callers send at once); the record
  // leaves the disk only once `cb` succeeded, a failing callback leaves it
  // for the next call and DiskGet returns its error. OK also when there is
  // no data.
  absl::Status DiskGet(const WalBodyCallback& cb, const std::vector<BodyOpt>& options);
  // Stores a serialised body straight on disk: no memory queue, no wait.
  absl::Status PutRecord(std::string_view data);
  // Waits until a body was put after `seen` (a value of PutCount), the stop
  // signal closes or `timeout` passes.
  void WaitForBody(uint64_t seen, absl::Duration timeout, const base::Sem& stop) const;
  // Bodies put so far, memory and disk; read it before looking at the queue.
  uint64_t PutCount() const;
  absl::Status Close();

  void set_no_drop(bool on) { no_drop_ = on; }
  bool no_drop() const { return no_drop_; }
  bool has_mem() const { return mem_cap_ >= 0; }
  size_t MemLen() const;
  // Bodies wait in memory or on disk (for example from an earlier run).
  bool HasBodies() const { return MemLen() > 0 || disk_->HasRecords(); }
  point::Category category() const { return cat_; }
  std::string String() const;

 private:
  absl::Status PutDisk(Body& body);
  void CountPut();

  point::Category cat_;
  std::unique_ptr<Cache> disk_;
  // Bounded by mem_cap_; a failed offer leaves the body with the caller.
  bool TryPushMem(std::unique_ptr<Body>& body);
  std::unique_ptr<Body> TryPopMem();
  const int64_t mem_cap_;
  mutable std::mutex mem_mu_;
  mutable std::condition_variable put_cv_;
  std::deque<std::unique_ptr<Body>> mem_;
  uint64_t puts_ = 0;  // under mem_mu_
  WALWait wait_;
  bool no_drop_ = false;
};

// Settles `workers` (at least 1) and `mem_cap` (becomes `workers` unless it
// is -1) of the shared record, then builds a queue over `disk`.
std::unique_ptr<WALQueue> NewWAL(WALConf& conf, point::Category cat, std::unique_ptr<Cache> disk,
                                 WALWait wait);

}  // namespace qv::gateway
