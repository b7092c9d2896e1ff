/*
 * Decides from the clock alone whether a send attempt is made to fail, with settings read from the
 * environment once and then kept for the process.
 */
#include "gateway/debug_failure.h"

#include <cstdlib>

#include "absl/strings/numbers.h"
#include "gotext/go_duration.h"
#include "base/strview.h"

namespace qv::gateway {

bool DebugFailure::Active(absl::Time now) const {
  if (ratio <= 0) return false;
  if (duration > absl::ZeroDuration() && now - loaded >= duration) return false;
  // With a ratio of 30, seconds 0 to 29 of each block of 100 fail and 30 to 99 do not; 100 or more
  // fails every second.
  return absl::ToUnixSeconds(now) % 100 < ratio;
}

DebugFailure LoadDebugFailure(const EnvLookup& env, absl::Time now) {
  DebugFailure f;
  std::optional<std::string> ratio = env("ENV_DEBUG_HTTP_FAIL_RATIO");
  int64_t r = 0;
  // An unset, unparsable or non-positive ratio returns the defaults, and the duration is not read.
  if (!ratio || !absl::SimpleAtoi(base::ToAbsl(*ratio), &r) || r <= 0) return f;
  f.ratio = r;
  f.loaded = now;
  if (std::optional<std::string> d = env("ENV_DEBUG_HTTP_FAIL_DURATION"); d && !d->empty()) {
    if (absl::StatusOr<absl::Duration> parsed = gotext::ParseDuration(*d); parsed.ok()) {
      f.duration = *parsed;
    }
  }
  return f;
}

DebugFailure& ProcessDebugFailure() {
  // The duration counts from this first call, not from process start.
  static DebugFailure* f = new DebugFailure(LoadDebugFailure(
      [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        return v == nullptr ? std::nullopt : std::optional<std::string>(v);
      },
      absl::Now()));
  return *f;
}

}  // namespace qv::gateway
