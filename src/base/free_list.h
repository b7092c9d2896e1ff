#pragma once
// FreeList<T>: a thread-safe pool of reusable objects. Get hands out a pooled
// object, or nullptr when none is left (the caller makes a new one); Put takes
// it back, ignoring nullptr, and frees it when the pool already holds
// max_items. An object belongs to one caller between the two.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::base {

template <typename T, typename Deleter = std::default_delete<T>>
class FreeList {
 public:
  using Ptr = std::unique_ptr<T, Deleter>;

  explicit FreeList(size_t max_items = SIZE_MAX) : max_items_(max_items) {}

  Ptr Get() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return Ptr(nullptr, Deleter());
    Ptr p = std::move(items_.back());
    items_.pop_back();
    return p;
  }

  void Put(Ptr p) {
    if (p == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.size() < max_items_) items_.push_back(std::move(p));
  }

 private:
  const size_t max_items_;
  std::mutex mu_;
  std::vector<Ptr> items_;
};

}  // namespace qv::base
