#pragma once
// Debug failure injection of endpoint sends, read from the environment once:
// ENV_DEBUG_HTTP_FAIL_RATIO (percentage of seconds in which every attempt
// answers a prepared 500 instead of being sent) and
// ENV_DEBUG_HTTP_FAIL_DURATION (how long after loading it stays on; none or
// 0: no end).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "absl/time/time.h"

namespace qv::gateway {

struct DebugFailure {
  int64_t ratio = 0;  // off when <= 0
  absl::Duration duration;
  absl::Time loaded = absl::UnixEpoch();

  // Whether an attempt made at `now` fails.
  bool Active(absl::Time now) const;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
DebugFailure LoadDebugFailure(const EnvLookup& env, absl::Time now);

// The process's setting, loaded on first use; tests may replace it.
DebugFailure& ProcessDebugFailure();

}  // namespace qv::gateway
