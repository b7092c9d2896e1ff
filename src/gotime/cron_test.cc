/*
 * Table tests for ParseStandardCron and the CronSchedule it returns. Each row goes in as plain
 * text: the crontab is parsed, and Next is asked for the first run after a fixed instant, or the
 * parse error is compared word for word. At and Zone turn text into absl values, so the tables
 * stay readable. Expected times are in UTC, whatever zone the schedule itself runs in.
 */
#include "gotime/cron.h"

#include <string>

#include "absl/time/time.h"
#include "gotime/go_time_layout.h"
#include "gtest/gtest.h"

namespace qv::gotime {
namespace {

// Uses EXPECT and not ASSERT because gtest's ASSERT macros work only in functions returning void.
// A bad literal therefore marks the test as failed and still returns a time.
absl::Time At(const char* rfc3339) {
  absl::Time t;
  std::string err;
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, rfc3339, &t, &err)) << rfc3339 << ": " << err;
  return t;
}

// absl sets tz to UTC when the name cannot be loaded, so the test goes on after the failure is
// recorded.
absl::TimeZone Zone(const char* name) {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone(name, &tz)) << name;
  return tz;
}

// Next-run times worked out by hand from the calendar (2024-05-17 is a Friday,
// 2024-05-19 a Sunday; New York moved to summer time at 02:00 on 2024-03-10).
TEST(Cron, NextRuns) {
  struct Case {
    const char* crontab;
    const char* from;
    const char* next;  // "" for no run within five years
  };
  // Twenty seconds past the minute, so "30 8 * * *" has just missed its run and moves to the next
  // day, while the row starting at 08:29:59.9 still catches it.
  const char* kFri = "2024-05-17T08:30:20Z";
  // Steps count from the start of their range: "5/20" is minutes 5, 25 and 45, so 08:45 follows
  // 08:30:20, and "1-5/2" is 1, 3 and 5. For "@every", the start loses its fraction (08:30:20.5
  // plus 1h30m is 10:00:20), 90.5s counts as 90s, and 500ms is raised to one second. In the New
  // York row, 02:30 has passed on the 9th and is skipped on the 10th, so the run is on the 11th at
  // 02:30 summer time, 06:30 UTC.
  const Case cases[] = {
      {"* * * * *", kFri, "2024-05-17T08:31:00Z"},
      {"*/5 * * * *", kFri, "2024-05-17T08:35:00Z"},
      {"5/20 * * * *", kFri, "2024-05-17T08:45:00Z"},
      {"1-5/2 * * * *", kFri, "2024-05-17T09:01:00Z"},
      {"30 8 * * *", kFri, "2024-05-18T08:30:00Z"},
      {"30 8 * * *", "2024-05-17T08:29:59.9Z", "2024-05-17T08:30:00Z"},
      {"0 */6 * * *", kFri, "2024-05-17T12:00:00Z"},
      {"0 9 * * mon-fri", kFri, "2024-05-17T09:00:00Z"},
      {"0 9 * * SAT,sun", kFri, "2024-05-18T09:00:00Z"},
      {"0 0 * * 0", kFri, "2024-05-19T00:00:00Z"},
      {"0 12 13 * 5", kFri, "2024-05-17T12:00:00Z"},  // day 13 or a Friday
      {"0 0 1 * 1", kFri, "2024-05-20T00:00:00Z"},    // day 1 or a Monday
      {"0 12 13 * *", kFri, "2024-06-13T12:00:00Z"},
      {"0 12 13 * ?", kFri, "2024-06-13T12:00:00Z"},
      {"15 10 * jun *", kFri, "2024-06-01T10:15:00Z"},
      {"59 23 31 12 *", kFri, "2024-12-31T23:59:00Z"},
      {"0 0 1 1 *", kFri, "2025-01-01T00:00:00Z"},
      {"0 0 29 2 *", kFri, "2028-02-29T00:00:00Z"},
      {"0 0 30 2 *", kFri, ""},
      {"1,,2 * * * *", kFri, "2024-05-17T09:01:00Z"},
      {"@hourly", kFri, "2024-05-17T09:00:00Z"},
      {"@daily", kFri, "2024-05-18T00:00:00Z"},
      {"@midnight", kFri, "2024-05-18T00:00:00Z"},
      {"@weekly", kFri, "2024-05-19T00:00:00Z"},
      {"@monthly", kFri, "2024-06-01T00:00:00Z"},
      {"@yearly", kFri, "2025-01-01T00:00:00Z"},
      {"@annually", kFri, "2025-01-01T00:00:00Z"},
      {"@every 1h30m", "2024-05-17T08:30:20.5Z", "2024-05-17T10:00:20Z"},
      {"@every 500ms", kFri, "2024-05-17T08:30:21Z"},
      {"@every 90.5s", kFri, "2024-05-17T08:31:50Z"},
      {"CRON_TZ=Asia/Tokyo 0 9 * * *", kFri, "2024-05-18T00:00:00Z"},
      {"TZ=UTC 0 9 * * *", kFri, "2024-05-17T09:00:00Z"},
      // 02:30 does not exist in New York on 2024-03-10.
      {"TZ=America/New_York 30 2 * * *", "2024-03-09T12:00:00Z", "2024-03-11T06:30:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crontab);
    absl::StatusOr<CronSchedule> s = ParseStandardCron(c.crontab);
    // ASSERT leaves the test here, because s-> below needs a schedule to be present.
    ASSERT_TRUE(s.ok()) << s.status();
    const absl::Time next = s->Next(At(c.from));
    // An empty string is recognised by its first byte. Next reports "no run" as InfinitePast,
    // which has no useful text form and so is compared as a time.
    if (*c.next == 0) {
      EXPECT_EQ(next, absl::InfinitePast());
    } else {
      // Comparing text makes a mismatch readable, and the Nano layout would show a fraction of a
      // second left in the result.
      EXPECT_EQ(FormatTimeLayout(next, kLayoutRFC3339Nano, absl::UTCTimeZone()), c.next);
    }
  }
}

// The second argument is the zone for a crontab without a TZ prefix. The start is 17:30 in Tokyo,
// past nine, so the run is 09:00 on the 18th there, which is midnight UTC.
TEST(Cron, LocalZoneIsInjected) {
  absl::StatusOr<CronSchedule> s = ParseStandardCron("0 9 * * *", Zone("Asia/Tokyo"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Next(At("2024-05-17T08:30:20Z")), At("2024-05-18T00:00:00Z"));
}

TEST(Cron, Errors) {
  struct Case {
    const char* crontab;
    const char* error;
  };
  // Some rows fix less obvious rules. Sunday is 0 and not 7. "-5" is split at the hyphen, so the
  // number that fails to parse is the empty one before it. 99999999999 does not fit 32 bits, yet
  // must be reported as out of range, not as a bad number. The blank in "@daily " is kept, so no
  // descriptor matches. A zone with nothing after it counts as an empty crontab.
  const Case cases[] = {
      {"", "empty crontab"},
      {"0 */5 * * * *", "expected exactly 5 fields, found 6: [0 */5 * * * *]"},
      {"* * * *", "expected exactly 5 fields, found 4: [* * * *]"},
      {"60 * * * *", "end of range (60) above maximum (59): 60"},
      {"* 24 * * *", "end of range (24) above maximum (23): 24"},
      {"* * 0 * *", "beginning of range (0) below minimum (1): 0"},
      {"* * * 13 *", "end of range (13) above maximum (12): 13"},
      {"* * * * 7", "end of range (7) above maximum (6): 7"},
      {"5-1 * * * *", "beginning of range (5) beyond end of range (1): 5-1"},
      {"*/0 * * * *", "step of range should be a positive number: */0"},
      {"1-2-3 * * * *", "too many hyphens: 1-2-3"},
      {"*/2/3 * * * *", "too many slashes: */2/3"},
      {"x * * * *", "failed to parse int from x: strconv.Atoi: parsing \"x\": invalid syntax"},
      {"* * * foo *",
       "failed to parse int from foo: strconv.Atoi: parsing \"foo\": invalid syntax"},
      {"-5 * * * *", "failed to parse int from : strconv.Atoi: parsing \"\": invalid syntax"},
      {"99999999999 * * * *", "end of range (99999999999) above maximum (59): 99999999999"},
      {"@often", "unrecognized descriptor: @often"},
      {"@daily ", "unrecognized descriptor: @daily "},
      {"@every x", "failed to parse duration @every x: time: invalid duration \"x\""},
      {"TZ=Mars/Base * * * * *", "provided bad location Mars/Base: unknown time zone Mars/Base"},
      {"TZ=../../etc/passwd * * * * *",
       "provided bad location ../../etc/passwd: time: invalid location name"},
      {"CRON_TZ=/etc/localtime * * * * *",
       "provided bad location /etc/localtime: time: invalid location name"},
      {"TZ=UTC", "empty crontab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crontab);
    absl::StatusOr<CronSchedule> s = ParseStandardCron(c.crontab);
    ASSERT_FALSE(s.ok());
    // Checks the whole message but not the status code.
    EXPECT_EQ(s.status().message(), c.error);
  }
}

}  // namespace
}  // namespace qv::gotime
