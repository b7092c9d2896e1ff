/*
 * Supplies predictable points, ready-made bodies and a Cache without a disk that can be made to
 * refuse puts. FakeCache hands records out first in, first out; Take moves one into held_ under a
 * new lease, and Settle either drops it or returns it to the front. One mutex guards this state
 * and is held while the passed callbacks run, so they must not call the cache.
 */
#pragma once
// For tests: points, bodies and a scripted in-memory Cache.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "diskcache/errors.h"
#include "gateway/body.h"
#include "gateway/wal/wal_queue.h"
#include "point/point.h"

namespace qv::gateway::testing {

// Points differ by host, usage and timestamp: n = 2 gives hosts h0 and h1 with usage 0 and 1 and
// timestamps one apart.
inline std::vector<point::PointRef> MetricPoints(int n, const std::string& host_prefix = "h") {
  std::vector<point::PointRef> pts;
  for (int i = 0; i < n; ++i) {
    pts.push_back(point::NewPoint(
        "cpu", point::KVs{}.AddTag("host", host_prefix + std::to_string(i)).Add("usage", int64_t{i}),
        {point::WithTimestamp(1700000000000000000 + i)}));
  }
  return pts;
}

// A body with `payload`, as the body builder would hand it over.
inline std::unique_ptr<Body> MakeBody(std::string_view payload, int32_t pts = 1,
                                      point::Category cat = point::Category::kMetric) {
  std::unique_ptr<Body> b = GetNewBufferBody({WithNewBuffer(4096)});
  // The payload must fit SendBuf, as the copy does not check. The view set next points at the
  // body's own bytes, so the caller's payload may go away.
  std::copy(payload.begin(), payload.end(), b->SendBuf.begin());
  b->SetPayloadView(std::string_view(b->SendBuf.data(), payload.size()));
  b->Category = static_cast<int32_t>(cat);
  b->PayloadType = static_cast<int32_t>(point::Encoding::kLineProtocol);
  // Taken as given, not counted from the payload: a body holding "first" may claim 2 points.
  b->Pts = pts;
  b->RawLen = static_cast<int32_t>(payload.size());
  b->From = WalFrom::kMem;
  return b;
}

// Answers "cache full" to the first `full_puts` puts, then keeps records in
// memory.
class FakeCache : public Cache {
 public:
  explicit FakeCache(int full_puts = 0) : full_puts_(full_puts) {}
  absl::Status BufCallbackGet(const diskcache::BufFunc& bfn, const diskcache::Fn& fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (records_.empty()) return diskcache::ErrNoData();
    std::span<char> buf = bfn();
    const std::string& r = records_.front();
    std::copy(r.begin(), r.end(), buf.begin());
    absl::Status s = fn(std::string_view(buf.data(), r.size()));
    // A failing callback leaves the record in place for the next read.
    if (s.ok()) records_.pop_front();
    return s;
  }
  absl::StatusOr<diskcache::Lease> Take(const diskcache::BufFunc& bfn,
                                        std::string_view* record) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (records_.empty()) return diskcache::ErrNoData();
    std::span<char> buf = bfn();
    const std::string r = std::move(records_.front());
    records_.pop_front();
    std::copy(r.begin(), r.end(), buf.begin());
    *record = std::string_view(buf.data(), r.size());
    const uint64_t id = ++next_lease_;
    held_[id] = r;
    return diskcache::Lease{id};
  }
  absl::Status Settle(const diskcache::Lease& lease, bool consumed) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = held_.find(lease.id);
    // An unknown or already settled lease is accepted and changes nothing.
    if (it == held_.end()) return absl::OkStatus();
    // With several leases out, the order of return decides: A given back before B leaves B at the
    // front.
    if (!consumed) records_.push_front(std::move(it->second));
    held_.erase(it);
    return absl::OkStatus();
  }
  absl::Status Close() override { return absl::OkStatus(); }
  absl::Status Put(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before the refusal, so 3 refusals and a success make puts() return 4.
    ++puts_;
    if (full_puts_ > 0) {
      --full_puts_;
      return diskcache::ErrCacheFull();
    }
    records_.emplace_back(data);
    return absl::OkStatus();
  }
  int64_t Size() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int64_t>(records_.size());
  }
  int puts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return puts_;
  }

 private:
  mutable std::mutex mu_;
  int full_puts_;
  int puts_ = 0;
  std::deque<std::string> records_;
  // Records out on a lease; Size() leaves them out.
  std::map<uint64_t, std::string> held_;
  uint64_t next_lease_ = 0;
};

}  // namespace qv::gateway::testing
