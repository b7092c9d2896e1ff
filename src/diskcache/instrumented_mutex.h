#pragma once
// A mutex that measures how long each acquisition waited and counts
// contention: a contended Lock adds 2 to the contention counter (once when the
// first try fails, once after the wait), a failed TryLock adds 1. The lower-case
// aliases make it usable with std::lock_guard and std::unique_lock.

#include <mutex>
#include <string>
#include <string_view>

#include "diskcache/stats.h"

namespace qv::diskcache {

class InstrumentedMutex {
 public:
  InstrumentedMutex(std::string_view lock_type, std::string_view path, LockStat* stat)
      : lock_type_(lock_type), path_(path), stat_(stat) {}

  void Lock();
  bool TryLock();
  void Unlock() { mu_.unlock(); }

  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

  const std::string& LockType() const { return lock_type_; }
  const std::string& Path() const { return path_; }

 private:
  std::mutex mu_;
  std::string lock_type_;
  std::string path_;
  LockStat* stat_;
};

}  // namespace qv::diskcache
