#pragma once
// strftime-style patterns: "%" conversions stand for parts of the time, seen in
// the zone given; every other byte is copied. Names are English whatever the
// host's locale, and "%s" counts from the epoch without consulting any zone.
//
//   %a %A  weekday abbreviation / name    %b %h %B  month abbreviation / name
//   %C     century (year / 100, 2 digits) %d %e     day 01-31 / blank-padded
//   %H %k  hour 00-23 / blank-padded      %I %l     hour 01-12 / blank-padded
//   %j     day of the year 001-366        %m %M %S  month, minute, second
//   %p %P  AM or PM / am or pm            %s        seconds since the epoch
//   %u %w  weekday 1-7 (Monday 1) / 0-6 (Sunday 0)
//   %y %Y  year 00-99 / full year         %z %Z     +0800 / CST (or +0800)
//   %L %f  milliseconds / microseconds (3 and 6 digits)
//   %D %F %T %R %r %c %x %X  %m/%d/%y, %Y-%m-%d, %H:%M:%S, %H:%M,
//          %I:%M:%S %p, %a %b %e %H:%M:%S %Y, %m/%d/%y, %H:%M:%S
//   %n %t %%  newline, tab, percent
// An unknown conversion, and a "%" at the end, are copied as they stand.

#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace qv::gotime {

void AppendStrftime(std::string* out, absl::Time t, absl::TimeZone tz, std::string_view pattern);

}  // namespace qv::gotime
