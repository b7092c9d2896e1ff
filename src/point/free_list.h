#pragma once
// A process-wide free list of reusable records, safe for concurrent use.
// Beyond kMax records, returned ones are freed rather than kept forever.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::point {

template <typename T, size_t kMax = 256>
class FreeList {
 public:
  // A kept record, else a new one.
  std::unique_ptr<T> Get() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!items_.empty()) {
        auto t = std::move(items_.back());
        items_.pop_back();
        return t;
      }
    }
    return std::make_unique<T>();
  }
  // The caller has reset the record.
  void Put(std::unique_ptr<T> t) {
    if (!t) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.size() < kMax) items_.push_back(std::move(t));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> items_;
};

// The one free list of T, never destroyed (records may be returned at exit).
template <typename T>
FreeList<T>& FreeListOf() {
  static auto* list = new FreeList<T>();
  return *list;
}

}  // namespace qv::point
