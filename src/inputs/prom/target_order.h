#pragma once
// The feeds of a cycle in target order while targets are scraped at once:
// target i waits for its turn (every target before it done) before its first
// feed. Targets are taken in increasing order, so the first open target never
// waits and the cycle always advances. Thread-safe.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace qv::inputs::prom {

class TargetOrder {
 public:
  explicit TargetOrder(size_t targets) : done_(targets, false) {}

  void WaitTurn(size_t target) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return first_open_ >= target; });
  }
  void Done(size_t target) {
    std::lock_guard<std::mutex> lock(mu_);
    done_[target] = true;
    while (first_open_ < done_.size() && done_[first_open_]) ++first_open_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> done_;
  size_t first_open_ = 0;  // every target before it is done
};

}  // namespace qv::inputs::prom
