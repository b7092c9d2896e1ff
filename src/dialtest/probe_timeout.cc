/*
 * Parses a probe's timeout text and swaps an out-of-range result for the fallback, while
 * unparsable text stays an error.
 */
#include "dialtest/probe_timeout.h"

#include "base/logger.h"
#include "gotext/go_duration.h"

namespace qv::dialtest {

absl::StatusOr<absl::Duration> ProbeTimeout(std::string_view kind, std::string_view text,
                                            absl::Duration fallback) {
  if (text.empty()) return fallback;
  absl::StatusOr<absl::Duration> d = gotext::ParseDuration(text);
  if (!d.ok()) return d.status();
  // Exactly 5m is still taken; 0s, -1s and 5m1s fall through to the warning.
  if (*d > absl::ZeroDuration() && *d <= kMaxProbeTimeout) return *d;
  base::SLogger("dialtest")->Warnf("%s timeout %s is not in (0, %s], %s is used", kind, text,
                                   gotext::DurationString(kMaxProbeTimeout),
                                   gotext::DurationString(fallback));
  return fallback;
}

}  // namespace qv::dialtest
