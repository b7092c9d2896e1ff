/*
 * Spreads numbered tasks over the caller and its helpers through one shared counter, keeping the
 * first error recorded.
 */
#include "feed/aggr/send_pool.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::feed::aggr {

namespace {
constexpr size_t kProcessors = 1;
}  // namespace

// For n = 5 this is min(5, 2) = 2; for n = 1 the caller works alone.
size_t SendWorkerCount(size_t n) { return std::min(n, std::clamp<size_t>(2 * kProcessors, 1, 8)); }

absl::Status RunAsyncSend(size_t n, const std::function<absl::Status(size_t)>& send) {
  if (n == 0) return absl::OkStatus();
  std::atomic<size_t> next{0};
  std::mutex mu;
  absl::Status first;
  auto worker = [&] {
    for (size_t i = next++; i < n; i = next++) {
      absl::Status s = send(i);
      if (s.ok()) continue;
      std::lock_guard<std::mutex> lock(mu);
      if (first.ok()) first = std::move(s);
    }
  };
  std::vector<std::jthread> helpers;
  for (size_t w = 1; w < SendWorkerCount(n); w++) helpers.emplace_back(worker);
  worker();
  // Joining first lets first be read without the lock.
  helpers.clear();  // joins
  return first;
}

}  // namespace qv::feed::aggr
