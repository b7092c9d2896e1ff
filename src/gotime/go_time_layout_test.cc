/*
 * Checks layout formatting and parsing against tables of expected results, and adds a few
 * hand-written cases for zones and round trips. The tables are compiled in from .inc files, and
 * each row is turned into an instant by adding its seconds and nanoseconds. Rows of the format
 * table name their zone, while the parse table is read with the default zone, UTC.
 */
#include "gotime/go_time_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "base/strview.h"

namespace qv::gotime {
namespace {

using std::string_view_literals::operator""sv;

// sec and nsec together give the instant; zone is a name that Zone() loads.
struct FormatCase {
  int64_t sec;
  int64_t nsec;
  std::string_view zone;
  std::string_view layout;
  std::string_view want;
};
constexpr FormatCase kFormatCases[] = {
#include "gotime/testdata/go_time_format_cases.inc"
};

// sec and nsec are compared only when ok is true, error only when it is false.
struct ParseCase {
  std::string_view layout;
  std::string_view value;
  bool ok;
  int64_t sec;
  int64_t nsec;
  std::string_view error;
};
constexpr ParseCase kParseCases[] = {
#include "gotime/testdata/go_time_parse_cases.inc"
};

// The expectation is not fatal: after a failed load the test goes on with tz set to UTC, so
// further mismatches may follow from that one failure.
absl::TimeZone Zone(std::string_view name) {
  absl::TimeZone tz;
  // Named zones come from the system's zoneinfo (the tzdata package).
  EXPECT_TRUE(absl::LoadTimeZone(std::string(name), &tz)) << name;
  return tz;
}

TEST(GoTimeLayout, FormatMatchesReferenceTable) {
  for (const FormatCase& c : kFormatCases) {
    const absl::Time t = absl::FromUnixSeconds(c.sec) + absl::Nanoseconds(c.nsec);
    EXPECT_EQ(FormatTimeLayout(t, c.layout, Zone(c.zone)), c.want)
        << c.sec << " " << c.zone << " " << c.layout;
  }
}

TEST(GoTimeLayout, FormatAppends) {
  std::string out = "ts=";
  AppendTimeLayout(&out, absl::FromUnixSeconds(0), kLayoutRFC3339, absl::UTCTimeZone());
  EXPECT_EQ(out, "ts=1970-01-01T00:00:00Z");
}

TEST(GoTimeLayout, ParseMatchesReferenceTable) {
  for (const ParseCase& c : kParseCases) {
    const absl::StatusOr<absl::Time> got = ParseTimeLayout(c.layout, c.value);
    if (c.ok) {
      // This must be fatal, since the next check reads the value out of got.
      ASSERT_TRUE(got.ok()) << c.layout << " | " << c.value << ": " << got.status();
      EXPECT_EQ(*got, absl::FromUnixSeconds(c.sec) + absl::Nanoseconds(c.nsec))
          << c.layout << " | " << c.value;
    } else {
      ASSERT_FALSE(got.ok()) << c.layout << " | " << c.value;
      EXPECT_EQ(base::ToStd(got.status().message()), c.error);
    }
  }
}

TEST(GoTimeLayout, ParseUsesTheZoneForWallTimeAndItsAbbreviations) {
  const absl::TimeZone ny = Zone("America/New_York");
  const absl::Time summer = absl::FromUnixSeconds(1689418800);  // 2023-07-15 07:00 EDT
  EXPECT_EQ(ParseTimeLayout(kLayoutDateTime, "2023-07-15 07:00:00", ny).value(), summer);
  EXPECT_EQ(ParseTimeLayout("2006-01-02 15:04:05 MST", "2023-07-15 07:00:00 EDT", ny).value(),
            summer);
  // 11:00 read as UTC is 07:00 EDT, the same instant as above; applying a PST offset would give a
  // later one.
  EXPECT_EQ(ParseTimeLayout("2006-01-02 15:04:05 MST", "2023-07-15 11:00:00 PST", ny).value(),
            summer)
      << "an abbreviation the zone does not use counts as UTC";
  EXPECT_EQ(
      ParseTimeLayout(kLayoutRFC3339, "2023-07-15T07:00:00-04:00", absl::UTCTimeZone()).value(),
      summer);
}

TEST(GoTimeLayout, ParseReadsWhatFormatWrites) {
  // This instant is 17:04:05 EST on 2 January 2006. Both layouts write the numeric offset -5
  // hours, and it decides the instant when the text is read back.
  const absl::Time t = absl::FromUnixSeconds(1136239445) + absl::Nanoseconds(123456789);
  for (std::string_view layout : {kLayoutRFC3339Nano, kLayoutTimeString}) {
    const std::string text = FormatTimeLayout(t, layout, Zone("America/New_York"));
    EXPECT_EQ(ParseTimeLayout(layout, text, Zone("America/New_York")).value(), t) << text;
  }
}

}  // namespace
}  // namespace qv::gotime
