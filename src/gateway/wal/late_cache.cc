/*
 * Stands in for a disk cache that failed to open and opens it on a later call. Reads and puts go
 * through Opened, which makes the attempt and publishes the result in opened_; the other methods
 * just look at opened_ and so never cause an attempt. The mutex guards the attempt and its
 * outcome, while calls after a successful open skip it and go straight to the real cache.
 */
#include "gateway/wal/late_cache.h"

#include <atomic>
#include <mutex>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "diskcache/disk_cache.h"

namespace qv::gateway {
namespace {

class LateCache : public Cache {
 public:
  // The caller has just seen an open fail, so the first new attempt waits a full retry interval
  // too.
  LateCache(std::vector<diskcache::CacheOption> options, absl::Status cause, absl::Duration retry)
      : options_(std::move(options)),
        cause_(std::move(cause)),
        retry_(retry),
        next_try_(absl::Now() + retry) {}

  absl::Status BufCallbackGet(const diskcache::BufFunc& bfn, const diskcache::Fn& fn) override {
    Cache* c = Opened();
    return c ? c->BufCallbackGet(bfn, fn) : diskcache::ErrNoData();
  }
  absl::StatusOr<diskcache::Lease> Take(const diskcache::BufFunc& bfn,
                                        std::string_view* record) override {
    Cache* c = Opened();
    if (c == nullptr) return diskcache::ErrNoData();
    return c->Take(bfn, record);
  }
  // Leases come only from an opened cache.
  absl::Status Settle(const diskcache::Lease& lease, bool consumed) override {
    return opened_.load()->Settle(lease, consumed);
  }
  absl::Status Close() override {
    Cache* c = opened_.load();
    return c ? c->Close() : absl::OkStatus();
  }
  absl::Status Put(std::string_view data) override {
    if (Cache* c = Opened()) return c->Put(data);
    // Opened has released the mutex by now; it is not recursive, so it must not be held across
    // that call. The lock is for cause_, which another thread's attempt may be replacing.
    std::lock_guard lock(mu_);
    return absl::ResourceExhaustedError(absl::StrCat("cache not opened: ", cause_.message()));
  }
  int64_t Size() const override {
    Cache* c = opened_.load();
    return c ? c->Size() : 0;
  }
  // A cache not opened yet may hold records of an earlier run.
  bool HasRecords() const override {
    Cache* c = opened_.load();
    return c == nullptr || c->HasRecords();
  }

 private:
  // Null means not open yet. With a retry of 1s and a failure at 0s, a call at 0.4s returns null
  // at once, one at 1.2s tries again, and the next attempt is due from 2.2s.
  Cache* Opened() {
    if (Cache* c = opened_.load()) return c;
    std::lock_guard lock(mu_);
    // Another thread may have opened the cache while this one waited for the mutex.
    if (owned_) return owned_.get();
    const absl::Time now = absl::Now();
    if (now < next_try_) return nullptr;
    // Set before the attempt, so a failed one also uses up the interval.
    next_try_ = now + retry_;
    absl::StatusOr<std::unique_ptr<diskcache::DiskCache>> dc = diskcache::Open(options_);
    if (!dc.ok()) {
      cause_ = dc.status();
      return nullptr;
    }
    owned_ = DiskCacheAdapter(std::move(*dc));
    // Published last, as readers without the mutex use the cache as soon as they see the pointer.
    opened_ = owned_.get();
    return owned_.get();
  }

  const std::vector<diskcache::CacheOption> options_;
  std::mutex mu_;
  absl::Status cause_;  // under mu_
  const absl::Duration retry_;
  absl::Time next_try_;           // under mu_
  std::unique_ptr<Cache> owned_;  // set once, under mu_
  std::atomic<Cache*> opened_{nullptr};
};

}  // namespace

bool IsNoRoom(const absl::Status& open_error) { return absl::IsResourceExhausted(open_error); }

std::unique_ptr<Cache> LateDiskCache(std::vector<diskcache::CacheOption> options,
                                     absl::Status cause, absl::Duration retry) {
  return std::make_unique<LateCache>(std::move(options), std::move(cause), retry);
}

}  // namespace qv::gateway
