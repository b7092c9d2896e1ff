#pragma once
// English month and day names of Go layouts, and Go's weekday numbering
// (Sunday is 0).

#include <string_view>

#include "absl/time/civil_time.h"

namespace qv::gotime {

inline constexpr std::string_view kLongMonthNames[] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
inline constexpr std::string_view kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                     "Thursday", "Friday", "Saturday"};

inline int GoWeekday(absl::Weekday d) {
  // absl counts from Monday.
  return (static_cast<int>(d) + 1) % 7;
}

}  // namespace qv::gotime
