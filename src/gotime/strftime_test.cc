/*
 * Checks pattern expansion against fixed instants whose local readings were worked out beforehand.
 * Each case goes through one helper, which turns nanoseconds since the epoch into a time, loads
 * the zone by name and returns the text appended to an empty string. One test runs a table of
 * patterns over a single instant; the other varies the instant and the zone to reach the edges.
 */
#include "gotime/strftime.h"

#include <gtest/gtest.h>

#include <string>

#include "gotime/time_zone.h"

namespace qv::gotime {
namespace {

std::string Format(int64_t unix_ns, std::string_view zone, std::string_view pattern) {
  std::string out;
  // LoadZone's result is dereferenced unchecked, so a zone name that does not load ends the test
  // program instead of failing one expectation.
  AppendStrftime(&out, absl::FromUnixNanos(unix_ns), *LoadZone(zone), pattern);
  return out;
}

// The day, hour, month and minute are all single digits, so zero padding and blank padding give
// different text: %d is "07" but %e is " 7". The day of the year is 31 + 28 + 7 = 66, printed as
// "066".
TEST(Strftime, EveryConversion) {
  // Tuesday 7 March 2023, 09:05:03.120450 at +08:00 (CST).
  constexpr int64_t kT = 1678151103120450000;
  struct Row {
    std::string_view pattern, want;
  };
  const Row rows[] = {
      {"%a %A", "Tue Tuesday"},
      {"%b %h %B", "Mar Mar March"},
      {"%C", "20"},
      {"%d|%e", "07| 7"},
      {"%H|%k", "09| 9"},
      {"%I|%l", "09| 9"},
      {"%j", "066"},
      {"%m %M %S", "03 05 03"},
      {"%p %P", "AM am"},
      {"%s", "1678151103"},
      {"%u %w", "2 2"},
      {"%y %Y", "23 2023"},
      {"%z %Z", "+0800 CST"},
      {"%L %f", "120 120450"},
      {"%D|%F|%T|%R", "03/07/23|2023-03-07|09:05:03|09:05"},
      {"%r", "09:05:03 AM"},
      {"%c", "Tue Mar  7 09:05:03 2023"},
      {"%x %X", "03/07/23 09:05:03"},
      {"a%nb%tc%%d", "a\nb\tc%d"},
      {"%Q and %", "%Q and %"},
      {"ANSI-C", "ANSI-C"},
      {"", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Format(kT, "Asia/Shanghai", r.pattern), r.want) << r.pattern;
  }
}

TEST(Strftime, ZonesAndEdges) {
  // The same pattern fields are read in zones east and west of UTC, so a swapped sign or a lost
  // half hour in the offset shows up.
  EXPECT_EQ(Format(1678257819000000000, "UTC", "%Y-%m-%d %H:%M:%S"), "2023-03-08 06:43:39");
  EXPECT_EQ(Format(1678261499000000000, "Asia/Tokyo", "%m/%d/%y  %H:%M:%S %z"),
            "03/08/23  16:44:59 +0900");
  // %s does not depend on the zone shown.
  EXPECT_EQ(Format(1678261499000000000, "America/St_Johns", "%s %z"), "1678261499 -0330");
  // Sunday, the afternoon, midnight as 12 AM; a zone without an abbreviation.
  EXPECT_EQ(Format(1678633200000000000, "UTC", "%u %w %I %p %l"), "7 0 03 PM  3");
  EXPECT_EQ(Format(1678579200000000000, "UTC", "%I %p %Z"), "12 AM UTC");
  EXPECT_EQ(Format(1678579200000000000, "Asia/Dubai", "%Z"), "+04");
  // Before the epoch, %s floors.
  EXPECT_EQ(Format(-1500000000, "UTC", "%s %Y"), "-2 1969");
}

}  // namespace
}  // namespace qv::gotime
