/*
 * Tests ParseAnyDate against exact instants and exact error texts. A table runs one or more texts
 * of each shape through the parser in a named zone and compares Unix nanoseconds; smaller tests
 * cover the default year, daylight saving, refusals and the length limit. Results are instants, so
 * a wrong zone shows up as a wrong number even where the date and time were read correctly.
 */
#include "gotime/date_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gotime/time_zone.h"

namespace qv::gotime {
namespace {

// Dereferences the result without a check, so the tables may name only zones that load.
absl::TimeZone Zone(std::string_view name) { return *LoadZone(name); }

struct Case {
  std::string_view text;
  std::string_view zone;  // of texts without one
  // Nanoseconds since the Unix epoch, so that fractions are compared to the last digit.
  int64_t want_ns;
};

TEST(ParseAnyDate, ReadsEveryFamily) {
  // The first two rows read the same text in two zones and differ by 28800 seconds, the eight
  // hours of Shanghai. Texts with their own zone are mostly paired with a different one, to show
  // that the argument is then ignored. "EDT" is known to New York and gives 14:00 UTC, while "XYZ"
  // is not and counts as offset zero, 10:00 UTC, which makes the two results 14400 seconds apart.
  const Case cases[] = {
      // Year first, with and without a time.
      {"2014-04-26 17:24:37.123", "UTC", 1398533077123000000},
      {"2014-04-26 17:24:37.123", "Asia/Shanghai", 1398504277123000000},
      {"2013-04-01 22:43", "UTC", 1364856180000000000},
      {"2014.03.30", "UTC", 1396137600000000000},
      {"2014:3:31", "UTC", 1396224000000000000},
      {"2014/4/2", "UTC", 1396396800000000000},
      {"2014-04", "UTC", 1396310400000000000},
      {"2014", "UTC", 1388534400000000000},
      {"2006-Jan-02", "UTC", 1136160000000000000},
      // Month first; two-digit years pivot at 69.
      {"3.31.2014", "UTC", 1396224000000000000},
      {"08.21.71", "UTC", 51580800000000000},
      {"12/31/2019 23:59:59", "UTC", 1577836799000000000},
      // Fractions, a comma before them, nine digits and more.
      {"2014-05-11 08:20:13,787", "UTC", 1399796413787000000},
      {"2014-05-11 08:20:13.123456789", "UTC", 1399796413123456789},
      {"2014-05-11 08:20:13.1234567891", "UTC", 1399796413123456789},
      // Zones: offsets, abbreviations, both.
      {"2014-04-26 13:13:43 +0800", "UTC", 1398489223000000000},
      {"2014-04-26 13:13:43 +08:00", "America/New_York", 1398489223000000000},
      {"2014-12-16 06:20:00 UTC", "Asia/Shanghai", 1418710800000000000},
      {"2017-07-19 03:21:51+00:00", "Asia/Shanghai", 1500434511000000000},
      {"2014-04-26 13:13:43 +0800 CST", "UTC", 1398489223000000000},
      {"2014-07-01 10:00:00 EDT", "America/New_York", 1404223200000000000},
      {"2014-07-01 10:00:00 XYZ", "America/New_York", 1404208800000000000},
      // ISO 8601.
      {"2009-08-12T22:15:09-07:00", "UTC", 1250140509000000000},
      {"2009-08-12T22:15:09Z", "Asia/Shanghai", 1250115309000000000},
      {"2009-08-12T22:15:09", "UTC", 1250115309000000000},
      {"2009-08-12T22:15:09.5+05:30", "UTC", 1250095509500000000},
      // Month names, AM/PM.
      {"May 8, 2009 5:57:51 PM", "UTC", 1241805471000000000},
      {"oct 7, 1970", "UTC", 24105600000000000},
      {"oct. 7, 70", "UTC", 24105600000000000},
      {"September 17, 2012 10:09am", "UTC", 1347876540000000000},
      {"SEPT 17, 2012", "UTC", 1347840000000000000},
      {"Mon Jan  2 15:04:05 MST 2006", "UTC", 1136214245000000000},
      {"Jan 2 2006 12:30 AM", "UTC", 1136161800000000000},
      {"02-Jan-2006 15:04:05", "UTC", 1136214245000000000},
      {"27/Feb/2021:14:14:20 +0800", "UTC", 1614406460000000000},
      // Mail style.
      {"Tue, 11 Jul 2017 16:28:13 +0200 (CEST)", "UTC", 1499783293000000000},
      {"Thu, 4 Jan 2018 17:53:36 +0000", "Asia/Tokyo", 1515088416000000000},
      {"Thursday, 4 Jan 2018 17:53:36 GMT", "Asia/Tokyo", 1515088416000000000},
      // Chinese.
      {"2014年04月08日", "UTC", 1396915200000000000},
      {"2014年4月8日 11时25分18秒", "UTC", 1396956318000000000},
      {"2014年04月08日 19:17:22", "Asia/Shanghai", 1396955842000000000},
      // Digits only.
      {"20140601", "UTC", 1401580800000000000},
      {"20140722105203", "UTC", 1406026323000000000},
      {"201407221052", "UTC", 1406026320000000000},
      {"1332151919", "Asia/Tokyo", 1332151919000000000},
      {"1384216367189", "UTC", 1384216367189000000},
      {"1384216367111222", "UTC", 1384216367111222000},
      {"1384216367111222333", "UTC", 1384216367111222333},
      // Blanks around the text.
      {"  2014-04-26  ", "UTC", 1398470400000000000},
  };
  for (const Case& c : cases) {
    // Copies both views into strings because string_view has no operator+.
    SCOPED_TRACE(std::string(c.text) + " in " + std::string(c.zone));
    auto t = ParseAnyDate(c.text, Zone(c.zone));
    ASSERT_TRUE(t.ok()) << t.status();
    EXPECT_EQ(absl::ToUnixNanos(*t), c.want_ns);
  }
}

// The default year is filled in before the date is checked, so "Feb 29" is refused with 2021,
// which is not a leap year.
TEST(ParseAnyDate, YearlessTextsTakeTheDefaultYear) {
  EXPECT_EQ(absl::ToUnixSeconds(*ParseAnyDate("Feb 27 14:14:20", absl::UTCTimeZone(), 2021)),
            1614435260);
  EXPECT_EQ(absl::ToUnixSeconds(*ParseAnyDate("Jan  2 15:04:05", absl::UTCTimeZone(), 2006)),
            1136214245);
  EXPECT_FALSE(ParseAnyDate("Feb 29 00:00:00", absl::UTCTimeZone(), 2021).ok());
  // A text with its own year keeps it.
  EXPECT_EQ(absl::ToUnixSeconds(*ParseAnyDate("Feb 27 2020 14:14:20", absl::UTCTimeZone(), 2021)),
            1582812860);
}

// The same noon on the clock is 20:00 UTC in January and 19:00 UTC in July, so the offset has to
// come from the date and not from the current season.
TEST(ParseAnyDate, DaylightSavingFollowsTheZone) {
  // Los Angeles is -08:00 in winter and -07:00 in summer.
  EXPECT_EQ(absl::ToUnixSeconds(*ParseAnyDate("2021-01-15 12:00:00", Zone("America/Los_Angeles"))),
            1610740800);
  EXPECT_EQ(absl::ToUnixSeconds(*ParseAnyDate("2021-07-15 12:00:00", Zone("America/Los_Angeles"))),
            1626375600);
}

TEST(ParseAnyDate, RefusesWhatIsNoDate) {
  // Several rows look close to valid. "123" and "12345" have digit counts with no meaning, and the
  // row of nineteen nines does not fit int64_t as nanoseconds. "Feb  3 04:05:06" has no year and
  // no default is passed. The row ending in 2015 brings a second year, and "10:00:123" has three
  // digits for the seconds.
  const std::string_view bad[] = {
      "",
      "   ",
      "hello",
      "2014-13-01",
      "2014-02-30",
      "2014-04-26 24:00:00",
      "2014-04-26 23:60:00",
      "2014-04-26 23:00:61",
      "13:00 PM",
      "2014-04-26 13:00 PM",
      "Smarch 3, 2014",
      "May 8, 2009 5:57:51 pmx",
      "2014-04-26 10:00:00 +2500",
      "2014-04-26 10:00:00 (unclosed",
      "123",
      "12345",
      "9999999999999999999",
      "2014-04-26 10:00:00 2015",
      "Feb  3 04:05:06",
      "2014-04-26 10:00:123",
  };
  for (std::string_view text : bad) {
    SCOPED_TRACE(text);
    auto t = ParseAnyDate(text, absl::UTCTimeZone());
    // The message is evaluated only when the assertion fails, which is when t holds a value, so *t
    // can be read there.
    ASSERT_FALSE(t.ok()) << absl::ToUnixNanos(*t);
    // The text comes back unchanged, so the row of three blanks is quoted with its blanks.
    EXPECT_EQ(t.status().message(), "cannot parse \"" + std::string(text) + "\" as a date");
  }
}

TEST(ParseAnyDate, LongTextsAreRefusedAndQuotedShort) {
  // A megabyte of digits exceeds the length limit, so it is refused before any scanning. The dots
  // stand outside the closing quote to show that they are not part of the text.
  const std::string huge(1 << 20, '7');
  auto t = ParseAnyDate(huge, absl::UTCTimeZone());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.status().message(), "cannot parse \"" + std::string(64, '7') + "\"... as a date");
  // The final "x" keeps the blanks from being trimmed, so the text still has 311 bytes when its
  // length is checked.
  const std::string padded = "2014-04-26" + std::string(300, ' ') + "x";
  EXPECT_FALSE(ParseAnyDate(padded, absl::UTCTimeZone()).ok());
}

}  // namespace
}  // namespace qv::gotime
