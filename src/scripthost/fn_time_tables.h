#pragma once
// The fixed tables of the time built-ins, built into the program and only
// read: offset texts to zone names ("+8" -> "Asia/Shanghai", matched exactly),
// English month spellings (looked up lower-cased; "sept" is not one), the
// named output layouts of datetime ("RFC3339", "Kitchen", ...) and the seven
// log date layouts that default_time tries in order. Layouts are Go layouts
// (base/go_time_layout.h).

#include <span>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::scripthost::timefn {

// The zone name of an offset text; empty when the table has no such row.
std::string_view OffsetZoneName(std::string_view offset);

// 1 to 12 for a month spelling in any case; 0 when unknown.
int MonthNumber(std::string_view text);

// The layout of a named layout; empty when the name is not one.
std::string_view NamedLayout(std::string_view name);

// The text of t in tz by a named layout, or "format pattern NAME no support".
absl::StatusOr<std::string> DateFormatHandle(absl::Time t, absl::TimeZone tz,
                                             std::string_view name);

struct LogDateLayout {
  std::string_view layout;
  bool defaultYear;  // the text gets " " and the current year appended first
};
std::span<const LogDateLayout> LogDateLayouts();

}  // namespace qv::scripthost::timefn
