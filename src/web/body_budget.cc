/*
 * Keeps one count of the bytes that all BudgetHold objects have taken and compares it with a cap.
 * Grow adds to the count only when the sum fits, and may wait for room; Release and SetBodyBudget
 * wake the waiters, since either can make room. Nothing is allocated here, so a caller has to grow
 * its hold before allocating and keep it as long as the memory.
 */
#include "web/body_budget.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/malloc_tuning.h"
#include "base/strview.h"

namespace qv::web {
namespace {

constexpr int64_t kMaxDefault = int64_t{1} << 30;
constexpr int64_t kFallback = int64_t{256} << 20;
constexpr std::string_view kExhaustedText = "too many request bodies in flight";

// mu guards cap and held, where held is the sum of bytes_ over all holds. The bytes_ of a hold has
// no lock, so one hold must not be used by two threads at once.
struct Budget {
  std::mutex mu;
  std::condition_variable freed;
  int64_t cap = DefaultBodyBudget();
  int64_t held = 0;
};

Budget& TheBudget() {
  static auto* b = new Budget();  // used until the process ends
  return *b;
}

}  // namespace

absl::Status BudgetExhaustedError() {
  return absl::ResourceExhaustedError(std::string(kExhaustedText));
}

bool IsBudgetExhausted(const absl::Status& status) {
  // The code alone is not enough, because BodyTooLargeError carries the same one.
  return absl::IsResourceExhausted(status) && base::ToStd(status.message()) == kExhaustedText;
}

int64_t DefaultBodyBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kFallback;
  return std::min<int64_t>(kMaxDefault, int64_t{pages} * page_size / 4);
}

void SetBodyBudget(int64_t bytes) {
  Budget& b = TheBudget();
  std::lock_guard<std::mutex> lock(b.mu);
  // A cap set below held takes nothing back; growth just fails or waits until enough is released.
  b.cap = bytes > 0 ? bytes : DefaultBodyBudget();
  b.freed.notify_all();
}

int64_t BodyBudget() {
  Budget& b = TheBudget();
  std::lock_guard<std::mutex> lock(b.mu);
  return b.cap;
}

int64_t BodyBudgetHeld() {
  Budget& b = TheBudget();
  std::lock_guard<std::mutex> lock(b.mu);
  return b.held;
}

BudgetHold& BudgetHold::operator=(BudgetHold&& o) noexcept {
  if (this != &o) {
    // Gives back this hold's own bytes first; overwriting bytes_ would leave them counted for
    // good.
    Release();
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

bool BudgetHold::TryGrow(int64_t n) { return Grow(n, absl::ZeroDuration()); }

bool BudgetHold::Grow(int64_t n, absl::Duration wait) {
  if (n <= 0) return true;
  Budget& b = TheBudget();
  std::unique_lock<std::mutex> lock(b.mu);
  // With cap 100 and held 80, n = 20 fits and n = 21 does not. A failed Grow changes neither
  // counter, so the hold keeps what it had.
  auto fits = [&] { return b.held + n <= b.cap; };
  if (!fits()) {
    if (wait <= absl::ZeroDuration()) return false;
    if (!b.freed.wait_for(lock, absl::ToChronoNanoseconds(wait), fits)) return false;
  }
  b.held += n;
  bytes_ += n;
  return true;
}

void BudgetHold::Release() {
  if (bytes_ == 0) return;
  const int64_t released = std::exchange(bytes_, 0);
  Budget& b = TheBudget();
  {
    std::lock_guard<std::mutex> lock(b.mu);
    b.held -= released;
    // Wakes all waiters because they want different amounts: a single wake could go to one that
    // still does not fit.
    b.freed.notify_all();
  }
  // What a large body and its decoding left in the arenas goes back now.
  if (released >= base::kTrimAfterBytes) base::TrimFreedMemory();
}

}  // namespace qv::web
