#pragma once
// Duration texts as Go writes and reads them ("1h30m0s", "12.5ms", "1.5µs").
//
// Durations are absl::Duration. Go's are whole nanoseconds in an int64, so
// DurationString truncates toward zero to nanoseconds and saturates (an
// infinite duration prints as the int64 extreme), and ParseDuration only yields
// values in that range.
//
// DurationString is time.Duration.String: "0s"; below one second a single
// unit (ns, µs with U+00B5, ms) with a fraction; otherwise h, m and s with the
// fraction on the seconds, e.g. "1h0m0s", "-1m30s".
//
// ParseDuration is time.ParseDuration: an optional sign, then one or more
// decimal numbers each with a unit (ns, us, µs U+00B5, μs U+03BC, ms, s, m,
// h); a bare "0" is zero. Errors carry Go's texts:
//   time: invalid duration "x"
//   time: missing unit in duration "1"
//   time: unknown unit "x" in duration "1x"
// where the quoted parts escape every byte outside printable ASCII as \xNN.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::gotext {

void AppendDurationString(std::string* out, absl::Duration d);
std::string DurationString(absl::Duration d);

absl::StatusOr<absl::Duration> ParseDuration(std::string_view text);

}  // namespace qv::gotext
