#pragma once
// The time built-ins: default_time, default_time_with_fmt and parse_date read
// dates from text; datetime, timestamp, adjust_timezone, duration_precision and
// parse_duration format, read the clock and rescale.
//
// "Local" is gotime::LocalZone() (injected at start-up) and "now" is the clock
// set here, the agent's clock by default; neither reads the process
// environment while scripts run. Set both before scripts run.

#include <cstdint>
#include <functional>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "scripthost/registry.h"

namespace qv::scripthost {

absl::Status RegisterTimeBuiltins(Registry& r);

namespace timefn {

// The clock of the time built-ins; an empty function restores the agent's.
void SetClock(std::function<absl::Time()> now);
absl::Time Now();

// The engine of default_time: the text's Unix nanoseconds, read by the log
// date layouts and then by the free-form date parser, in the zone the zone
// text names (an offset text through the offset table; the local zone when
// empty).
absl::StatusOr<int64_t> TimestampHandle(std::string_view text, std::string_view zone_text);

}  // namespace timefn
}  // namespace qv::scripthost
