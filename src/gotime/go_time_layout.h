#pragma once
// Module gotime: time as Go writes and reads it: layouts, time names, zones
// and the packed zone database (zone_db_gen.py), the free-form date parser,
// strftime and cron schedules. Depends on gotext, base and third-party
// libraries only.
//
// Times written and read with Go layouts: the reference time
// "Mon Jan 2 15:04:05 MST 2006" spelled the way the text should look, e.g.
// "2006-01-02T15:04:05Z07:00". The tokens are Go's: 2006 06 01 1 Jan January
// 02 2 _2 002 __2 Mon Monday 15 03 3 04 4 05 5 PM pm MST, the offsets -0700
// -07:00 -07 -070000 -07:00:00 and their Z forms (Z for a zero offset), and
// fractions .000 (fixed digits) or .999 (trailing zeros dropped), also with a
// comma. Everything else is copied literally.
//
// FormatTimeLayout is time.Time.Format of t seen in tz (MST prints tz's
// abbreviation there). ParseTimeLayout is time.ParseInLocation: a text
// without an offset or zone is read as wall time in tz; a known abbreviation of
// tz takes tz's offset, with any other abbreviation (even GMT+3) the wall time
// is read as UTC.
// Errors carry Go's texts, e.g.
//   parsing time "x" as "2006": cannot parse "x" as "2006"
//   parsing time "2023-02-30": day out of range

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace qv::gotime {

inline constexpr std::string_view kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kLayoutRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kLayoutDateTime = "2006-01-02 15:04:05";
// What Go's time.Time.String prints.
inline constexpr std::string_view kLayoutTimeString = "2006-01-02 15:04:05.999999999 -0700 MST";

void AppendTimeLayout(std::string* out, absl::Time t, std::string_view layout, absl::TimeZone tz);
std::string FormatTimeLayout(absl::Time t, std::string_view layout, absl::TimeZone tz);

absl::StatusOr<absl::Time> ParseTimeLayout(std::string_view layout, std::string_view value,
                                           absl::TimeZone tz = absl::UTCTimeZone());
// The instant of a wall time in tz as Go's time.Date chooses it where the
// wall time is skipped or repeated by a transition.
absl::Time FromCivilLikeGo(absl::CivilSecond cs, absl::TimeZone tz);

// The same as ParseTimeLayout without the error text, for trying several layouts cheaply.
std::optional<absl::Time> TryParseTimeLayout(std::string_view layout, std::string_view value,
                                             absl::TimeZone tz);

}  // namespace qv::gotime
