/*
 * Expands a strftime pattern for an instant in a zone. AppendStrftime first derives the civil
 * fields into Parts, then scans the pattern and hands the character after each percent sign to
 * Convert. If Convert does not know it, Composite may spell it as a series of simple conversions,
 * which go back through Convert with CompositeSeparator's text between them. Anything else is
 * copied to the output as it stands.
 */
#include "gotime/strftime.h"

#include <cstdint>

#include "absl/time/civil_time.h"
#include "gotext/go_strconv.h"
#include "gotime/go_time_names.h"

namespace qv::gotime {
namespace strftime_internal {
namespace {

// The sign is taken from the seconds and the division done on the absolute value, so -12600
// becomes 210 minutes and prints as -0330. Seconds beyond a whole minute are not shown.
void AppendOffset(std::string* out, int offset_seconds) {
  out->push_back(offset_seconds < 0 ? '-' : '+');
  const int minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  gotext::AppendPaddedInt(*out, minutes / 60, 2);
  gotext::AppendPaddedInt(*out, minutes % 60, 2);
}

// Values worked out once per AppendStrftime call and shared by its conversions. The instant itself
// is kept for %s, which does not depend on the zone.
struct Parts {
  absl::Time t;
  absl::TimeZone::CivilInfo ci;
  int weekday;  // Sunday 0
  int hour12;
  int64_t nanos;
};

// Appends one conversion; false when `c` is none.
bool Convert(std::string* out, const Parts& p, char c) {
  const absl::CivilSecond& cs = p.ci.cs;
  switch (c) {
    case 'a':
      out->append(kLongDayNames[p.weekday].substr(0, 3));
      return true;
    case 'A':
      out->append(kLongDayNames[p.weekday]);
      return true;
    case 'b':
    case 'h':
      out->append(kLongMonthNames[cs.month() - 1].substr(0, 3));
      return true;
    case 'B':
      out->append(kLongMonthNames[cs.month() - 1]);
      return true;
    case 'C':
      gotext::AppendPaddedInt(*out, cs.year() / 100, 2);
      return true;
    case 'd':
      gotext::AppendPaddedInt(*out, cs.day(), 2);
      return true;
    case 'e':
      // The last argument pads with a blank instead of a zero, so day 7 takes two columns.
      gotext::AppendPaddedInt(*out, cs.day(), 2, ' ');
      return true;
    case 'H':
      gotext::AppendPaddedInt(*out, cs.hour(), 2);
      return true;
    case 'k':
      gotext::AppendPaddedInt(*out, cs.hour(), 2, ' ');
      return true;
    case 'I':
      gotext::AppendPaddedInt(*out, p.hour12, 2);
      return true;
    case 'l':
      gotext::AppendPaddedInt(*out, p.hour12, 2, ' ');
      return true;
    case 'j':
      gotext::AppendPaddedInt(*out, absl::GetYearDay(absl::CivilDay(cs)), 3);
      return true;
    case 'm':
      gotext::AppendPaddedInt(*out, cs.month(), 2);
      return true;
    case 'M':
      gotext::AppendPaddedInt(*out, cs.minute(), 2);
      return true;
    case 'S':
      gotext::AppendPaddedInt(*out, cs.second(), 2);
      return true;
    case 'L':
      // Integer division truncates: 1999999 ns prints as 001.
      gotext::AppendPaddedInt(*out, p.nanos / 1000000, 3);
      return true;
    case 'f':
      gotext::AppendPaddedInt(*out, p.nanos / 1000, 6);
      return true;
    case 'p':
      out->append(cs.hour() >= 12 ? "PM" : "AM");
      return true;
    case 'P':
      out->append(cs.hour() >= 12 ? "pm" : "am");
      return true;
    case 's':
      gotext::AppendPaddedInt(*out, absl::ToUnixSeconds(p.t), 0);
      return true;
    case 'u':
      // Here Monday is 1 and Sunday 7, while %w below keeps Sunday as 0.
      gotext::AppendPaddedInt(*out, p.weekday == 0 ? 7 : p.weekday, 0);
      return true;
    case 'w':
      gotext::AppendPaddedInt(*out, p.weekday, 0);
      return true;
    case 'y':
      // The remainder of a negative year is negative in C++, so 100 is added and the remainder
      // taken again: -1 gives 99, and 2023 still gives 23.
      gotext::AppendPaddedInt(*out, ((cs.year() % 100) + 100) % 100, 2);
      return true;
    case 'Y':
      gotext::AppendPaddedInt(*out, cs.year(), 0);
      return true;
    case 'z':
      AppendOffset(out, p.ci.offset);
      return true;
    case 'Z':
      // Without an abbreviation %Z prints the same numeric offset as %z.
      if (p.ci.zone_abbr != nullptr && *p.ci.zone_abbr != '\0') {
        out->append(p.ci.zone_abbr);
      } else {
        AppendOffset(out, p.ci.offset);
      }
      return true;
    case 'n':
      out->push_back('\n');
      return true;
    case 't':
      out->push_back('\t');
      return true;
    case '%':
      out->push_back('%');
      return true;
    default:
      // Nothing has been appended at this point, so the caller can still try a composite or copy
      // the text.
      return false;
  }
}

// The composite conversions, in terms of the simple ones.
std::string_view Composite(char c) {
  // Each letter returned must be one that Convert handles itself, since the caller does not expand
  // composites within composites or look at Convert's result.
  switch (c) {
    case 'D':
    case 'x':
      return "mdy";
    case 'F':
      return "Ymd";
    case 'T':
    case 'X':
      return "HMS";
    case 'R':
      return "HM";
    case 'r':
      return "IMSp";
    case 'c':
      return "abeHMSY";
    default:
      return {};
  }
}

// The separator before each part of a composite conversion.
std::string_view CompositeSeparator(char c, size_t i) {
  if (i == 0) return {};
  switch (c) {
    case 'D':
    case 'x':
      return "/";
    case 'F':
      return "-";
    case 'r':
      // The blank stands before the AM/PM marker, as in 03:04:05 PM.
      return i == 3 ? " " : ":";
    case 'c':
      // Parts 4 and 5 are the minutes and seconds. %c thus gives "Mon Jan  2 15:04:05 2006", where
      // the second blank before the 2 is padding from %e.
      return i == 4 || i == 5 ? ":" : " ";
    default:
      return ":";
  }
}

}  // namespace
}  // namespace strftime_internal

void AppendStrftime(std::string* out, absl::Time t, absl::TimeZone tz, std::string_view pattern) {
  using namespace strftime_internal;
  // The three zeros are placeholders, filled in next because they derive from p.ci.
  Parts p{t, tz.At(t), 0, 0, 0};
  p.weekday = GoWeekday(absl::GetWeekday(absl::CivilDay(p.ci.cs)));
  p.hour12 = p.ci.cs.hour() % 12 == 0 ? 12 : p.ci.cs.hour() % 12;
  p.nanos = absl::ToInt64Nanoseconds(p.ci.subsecond);
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    // A percent sign at the very end has no conversion letter and is copied, which also keeps the
    // read of the following character within the pattern.
    if (ch != '%' || i + 1 == pattern.size()) {
      out->push_back(ch);
      continue;
    }
    const char c = pattern[++i];
    if (Convert(out, p, c)) continue;
    const std::string_view parts = Composite(c);
    // An unknown conversion keeps its percent sign, so %q comes out as %q.
    if (parts.empty()) {
      out->push_back('%');
      out->push_back(c);
      continue;
    }
    for (size_t k = 0; k < parts.size(); ++k) {
      out->append(CompositeSeparator(c, k));
      Convert(out, p, parts[k]);
    }
  }
}

}  // namespace qv::gotime
