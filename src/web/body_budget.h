#pragma once
// The process-wide memory budget of request bodies: the bytes every body
// being read, decompressed or decoded holds at once, across all connections
// and routes. A request takes its share (a BudgetHold) before it allocates;
// when the share does not fit, it waits a little for others to finish or is
// refused (the HTTP API answers 503 with Retry-After), and nothing is
// allocated for it. The budget is DefaultBodyBudget() until
// SetBodyBudget sets the configured one.

#include <cstdint>
#include <utility>

#include "absl/status/status.h"
#include "absl/time/time.h"

namespace qv::web {

// How long a request that is being served waits for budget to come free.
inline constexpr absl::Duration kBodyBudgetWait = absl::Seconds(2);

absl::Status BudgetExhaustedError();  // "too many request bodies in flight"
bool IsBudgetExhausted(const absl::Status& status);

// A quarter of the host's memory, 1 GiB at most (256 MiB when the host's
// memory cannot be read).
int64_t DefaultBodyBudget();
// Values <= 0 restore the default.
void SetBodyBudget(int64_t bytes);
int64_t BodyBudget();
// What the holds of this process take now.
int64_t BodyBudgetHeld();

// A share of the budget, given back when the hold goes; a large share given
// back trims the allocator (base/malloc_tuning.h).
class BudgetHold {
 public:
  BudgetHold() = default;
  BudgetHold(BudgetHold&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
  BudgetHold& operator=(BudgetHold&& o) noexcept;
  ~BudgetHold() { Release(); }

  // Takes n more bytes when they fit in the budget now.
  bool TryGrow(int64_t n);
  // As TryGrow, waiting up to `wait` for other holds to give bytes back.
  bool Grow(int64_t n, absl::Duration wait);
  int64_t bytes() const { return bytes_; }
  void Release();

 private:
  int64_t bytes_ = 0;
};

}  // namespace qv::web
