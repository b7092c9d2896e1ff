#pragma once
// The time a probe may wait on its peer. Task texts come from outside, so a
// timeout that is zero, negative or above kMaxProbeTimeout is not taken: the
// probe waits its kind's default instead, and a warning names the text.

#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::dialtest {

inline constexpr absl::Duration kMaxProbeTimeout = absl::Minutes(5);

// `text` as a duration ("10s"); `fallback` when it is empty or out of range;
// a text that does not parse is an error. `kind` names the probe in the
// warning.
absl::StatusOr<absl::Duration> ProbeTimeout(std::string_view kind, std::string_view text,
                                            absl::Duration fallback);

}  // namespace qv::dialtest
