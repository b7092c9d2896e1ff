#pragma once
// The senders of one feed call's uploads: send(0) .. send(n-1) run on at
// most SendWorkerCount(n) threads at once (the calling thread and, for more
// than one task, one helper), the caller waiting until all have run. A
// failure stops nothing; the first error recorded is returned.

#include <cstddef>
#include <functional>

#include "absl/status/status.h"

namespace qv::feed::aggr {

// min(n, clamp(2 x P, 1, 8)) with the processor-count setting P = 1.
size_t SendWorkerCount(size_t n);

absl::Status RunAsyncSend(size_t n, const std::function<absl::Status(size_t)>& send);

}  // namespace qv::feed::aggr
