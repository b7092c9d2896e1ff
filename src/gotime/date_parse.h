#pragma once
// A date parser that needs no layout: it recognises the date and time of a
// text by its shape and gives the instant. Texts without zone information are
// read in the zone given.
//
// Shapes recognised (any mix of the date and time parts shown):
// - year first with "-", "/", "." or ":" between the parts, the month also as
//   a name: "2014-04-26", "2014/4/2", "2014.03.30", "2014:3:31", "2006-Jan-02",
//   "2014-04", "2014";
// - month first: "3.31.2014", "08.21.71", "12/31/2019"; day first with a month
//   name: "02-Jan-2006", "27/Feb/2021:14:14:20", "4 Jan 2018";
// - month names in any case, full, abbreviated or abbreviated with a point:
//   "May 8, 2009 5:57:51 PM", "oct. 7, 70", "Mon Jan  2 15:04:05 MST 2006";
//   a leading weekday is skipped ("Tue, 11 Jul 2017 16:28:13 +0200 (CEST)");
// - Chinese dates "2014年04月08日", also with "11时25分18秒";
// - a time after a blank, "T" or ",": hh:mm[:ss], a fraction after "." or ","
//   (digits past the ninth are dropped), AM/PM, then a zone: "Z", a numeric
//   offset ("+0800", "+08:00", "-07", "+8"), an abbreviation ("UTC", "CEST"),
//   both, and a parenthesised comment;
// - digits only: 4 a year, 8 yyyymmdd, 12 yyyymmddhhmm, 14 yyyymmddhhmmss;
//   10, 13, 16 and 19 digits Unix seconds, milliseconds, microseconds and
//   nanoseconds.
// A text with a month name and no year ("Feb 27 14:14:20", as syslog writes)
// takes default_year, and is refused when that is negative.
// Two-digit years 69-99 are 1969-1999, 00-68 are 2000-2068. "UTC", "UT", "GMT"
// and "Z" mean UTC; another abbreviation takes the offset the given zone has
// under that name at that time, and offset zero when it has none. A numeric
// offset wins over an abbreviation.
//
// Fields out of range (month 13, 31 February, hour 24) and texts of no known
// shape are errors: `cannot parse "TEXT" as a date` (TEXT cut to 64 bytes).
// Parsing is one pass over the text; texts over 256 bytes are refused at once.

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::gotime {

absl::StatusOr<absl::Time> ParseAnyDate(std::string_view text, absl::TimeZone zone,
                                        int64_t default_year = -1);

}  // namespace qv::gotime
