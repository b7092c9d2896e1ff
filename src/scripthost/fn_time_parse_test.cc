// default_time, default_time_with_fmt, parse_date and the time tables.

#include <string>

#include "gotime/go_time_layout.h"
#include "gtest/gtest.h"
#include "scripthost/fn_time_tables.h"
#include "scripthost/fn_time_test_util.h"

namespace qv::scripthost::timefn {
namespace {

using scripthost::testing::kPointNs;
using scripthost::testing::PosOf;
using scripthost::testing::RunTime;
using scripthost::testing::TimeTest;

// Pins the exact-match rule of OffsetZoneName. "CST" and "UTC" are ordinary rows of the same
// table, so a script may name them where an offset is expected, provided its built-in consults
// this table.
TEST(TimeTables, OffsetZonesAndMonthNames) {
  EXPECT_EQ(OffsetZoneName("+8"), "Asia/Shanghai");
  EXPECT_EQ(OffsetZoneName("-3:30"), "America/St_Johns");
  EXPECT_EQ(OffsetZoneName("+12:45"), "Pacific/Chatham");
  EXPECT_EQ(OffsetZoneName("CST"), "Asia/Shanghai");
  EXPECT_EQ(OffsetZoneName("UTC"), "Europe/London");
  // No text is normalised before the lookup. A padded hour ("+08"), a spelled-out ":00", another
  // sign for zero ("-0") or lower case ("cst") misses, although "+8", "+0" and "CST" have rows.
  // "+8:30" has no row in any spelling.
  for (std::string_view missing : {"+08", "+8:00", "+8:30", "-0", "+0:00", "cst", ""}) {
    EXPECT_EQ(OffsetZoneName(missing), "") << missing;
  }
  EXPECT_EQ(MonthNumber("FEB"), 2);
  EXPECT_EQ(MonthNumber("February"), 2);
  EXPECT_EQ(MonthNumber("SEP"), 9);
  EXPECT_EQ(MonthNumber("may"), 5);
  // Months match in any case but only by full name or three-letter form, so the common
  // abbreviation "Sept" counts as unknown.
  EXPECT_EQ(MonthNumber("Sept"), 0);
  EXPECT_EQ(MonthNumber("Smarch"), 0);
}

// The sample has a one-digit day and hour and a fraction ending in zero, so padding shows. "_2"
// prints " 7" and "02" prints "07"; RFC3339Nano drops trailing zeros (.12045) while StampNano
// keeps nine digits (.120450000).
TEST(TimeTables, NamedLayoutsPrintTheirExample) {
  // Tuesday 7 March 2023, 09:05:03.120450 at +08:00 (CST).
  const absl::Time t = absl::FromUnixNanos(1678151103120450000);
  const absl::TimeZone cst = *gotime::LoadZone("Asia/Shanghai");
  struct Row {
    std::string_view name, want;
  };
  const Row rows[] = {
      {"ANSIC", "Tue Mar  7 09:05:03 2023"},
      {"UnixDate", "Tue Mar  7 09:05:03 CST 2023"},
      {"RubyDate", "Tue Mar 07 09:05:03 +0800 2023"},
      {"RFC822", "07 Mar 23 09:05 CST"},
      {"RFC822Z", "07 Mar 23 09:05 +0800"},
      {"RFC850", "Tuesday, 07-Mar-23 09:05:03 CST"},
      {"RFC1123", "Tue, 07 Mar 2023 09:05:03 CST"},
      {"RFC1123Z", "Tue, 07 Mar 2023 09:05:03 +0800"},
      {"RFC3339", "2023-03-07T09:05:03+08:00"},
      {"RFC3339Nano", "2023-03-07T09:05:03.12045+08:00"},
      {"Kitchen", "9:05AM"},
      {"Stamp", "Mar  7 09:05:03"},
      {"StampMilli", "Mar  7 09:05:03.120"},
      {"StampMicro", "Mar  7 09:05:03.120450"},
      {"StampNano", "Mar  7 09:05:03.120450000"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(*DateFormatHandle(t, cst, r.name), r.want) << r.name;
  }
  // With no fraction the Nano layout prints no point at all, and UTC prints as "Z" rather than
  // "+00:00". 09:05:03 at +08:00 becomes 01:05:03.
  EXPECT_EQ(
      *DateFormatHandle(absl::FromUnixSeconds(1678151103), absl::UTCTimeZone(), "RFC3339Nano"),
      "2023-03-07T01:05:03Z");
  EXPECT_EQ(DateFormatHandle(t, cst, "ANSI-C").status().message(),
            "format pattern ANSI-C no support");
  // Layout names are case-sensitive, unlike month names. The empty view is what DateFormatHandle
  // turns into the "no support" error above.
  EXPECT_EQ(NamedLayout("rfc3339"), "");
}

// Parses with rows picked by index, so reordering kLogDateLayouts breaks this test. The zone here
// is UTC, while DefaultTime reads similar texts in Asia/Shanghai: "14 May 2019 19:11:40.164" gives
// 1557861100 s here and 28800 s less there.
TEST(TimeTables, LogDateLayouts) {
  const auto rows = LogDateLayouts();
  // Must stop the test on a mismatch, because parse() indexes rows without a bounds check.
  ASSERT_EQ(rows.size(), 7u);
  auto parse = [&](size_t row, std::string_view text) {
    return gotime::ParseTimeLayout(rows[row].layout, text, absl::UTCTimeZone());
  };
  // The offset in the text wins over the UTC argument: 14:14:20 +0800 is 06:14:20 UTC.
  EXPECT_EQ(absl::ToUnixSeconds(*parse(0, "27/Feb/2021:14:14:20 +0800")), 1614406460);
  // A fraction after the seconds is accepted even though layout 0 has none, and the month matches
  // in any case.
  EXPECT_EQ(absl::ToUnixNanos(*parse(0, "27/FEB/2021:14:14:20.5 +0800")), 1614406460500000000);
  EXPECT_EQ(absl::ToUnixNanos(*parse(1, "14 May 2019 19:11:40.164")), 1557861100164000000);
  // ".000" in a layout asks for exactly three digits, so a fourth one fails. The next line shows
  // that an impossible day is refused and not rolled into March, unlike in parse_date.
  EXPECT_FALSE(parse(1, "14 May 2019 19:11:40.1641").ok());
  EXPECT_FALSE(parse(1, "31 Feb 2019 19:11:40.164").ok());
  EXPECT_TRUE(rows[2].defaultYear);
  EXPECT_EQ(absl::ToUnixSeconds(*parse(3, "171113 14:14:20")), 1510582460);
  // Two-digit years from 69 up belong to the 1900s and lower ones to the 2000s. "691113" is 13
  // November 1969, hence a negative count, whereas "17" above is 2017.
  EXPECT_EQ(absl::ToUnixSeconds(*parse(3, "691113 14:14:20")), -4182340);
  EXPECT_EQ(absl::ToUnixSeconds(*parse(4, "2021/02/27 - 4:14:20")), 1614399260);
  EXPECT_EQ(absl::ToUnixNanos(*parse(5, "tue MAY 18 06:25:05.176170 2021")), 1621319105176170000);
  EXPECT_EQ(absl::ToUnixNanos(*parse(6, "2021-05-27 06:54:14.760 UTC")), 1622098454760000000);
  // Row 2 alone needs the year appended; a flag on another row would add a second year to its text
  // and make it fail.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].defaultYear, i == 2) << i;
}

class DefaultTime : public TimeTest {};

// Runs default_time from script text to the key it writes. Row 0 texts ignore the zone argument
// because they carry their own offset, and the PostgreSQL layout treats "UTC" as plain text, so
// 06:54:14.760 with 'Asia/Tokyo' is nine hours earlier than in real UTC.
TEST_F(DefaultTime, ReadsLogLayoutsAndAnyDate) {
  struct Row {
    std::string script;
    std::string text;
    std::string want_t;
    // TimeRun::Key returns "-" for a missing key, so rows that leave this default also assert that
    // success writes no pl_msg.
    std::string want_msg = "-";
  };
  // On failure the key is replaced by the point's own time and the reason goes to pl_msg; the
  // script itself carries on without an error.
  const std::string kPt = "int:" + std::to_string(kPointNs);
  // Offsets stand for regional zones with daylight saving: noon at '-8' is 19:00 UTC in July and
  // 20:00 UTC in January. The 1970 row would be 08:00 Shanghai, which is 0, by the PostgreSQL
  // layout; the free-form parser honours "UTC" and gives 28800 s. 'CST' is refused here even
  // though OffsetZoneName has it, while parse_date accepts it.
  const Row rows[] = {
      {"default_time(t)", "27/Feb/2021:14:14:20 +0800", "int:1614406460000000000"},
      {"default_time(t, 'America/New_York')", "27/Feb/2021:14:14:20 +0800",
       "int:1614406460000000000"},
      {"default_time(t)", "27/FEB/2021:14:14:20.5 +0800", "int:1614406460500000000"},
      {"default_time(t)", "14 May 19:11:40.164", "int:1684062700164000000"},
      {"default_time(t)", "14 May 2019 19:11:40.164", "int:1557832300164000000"},
      {"default_time(t)", "171113 14:14:20", "int:1510553660000000000"},
      {"default_time(t)", "2021/02/27 - 14:14:20", "int:1614406460000000000"},
      {"default_time(t)", "Tue May 18 06:25:05.176170 2021", "int:1621290305176170000"},
      {"default_time(t)", "2021-05-27 06:54:14.760 UTC", "int:1622069654760000000"},
      {"default_time(t, 'Asia/Tokyo')", "2021-05-27 06:54:14.760 UTC", "int:1622066054760000000"},
      {"default_time(t, '+9')", "2021-05-27 06:54:14.760 UTC", "int:1622066054760000000"},
      {"default_time(t, 'UTC')", "2021-05-27 06:54:14", "int:1622098454000000000"},
      {"default_time(t, 'Local')", "2021-05-27 06:54:14", "int:1622069654000000000"},
      {"default_time(t, '-8')", "2021-07-15 12:00:00", "int:1626375600000000000"},
      {"default_time(t, '-8')", "2021-01-15 12:00:00", "int:1610740800000000000"},
      {"default_time(t)", "1384216367189", "int:1384216367189000000"},
      {"default_time(t)", "2009-08-12T22:15:09Z", "int:1250115309000000000"},
      {"default_time(t)", "Feb 27 14:14:20", "int:1677478460000000000"},
      // A layout that gives the epoch or earlier hands over to the free-form parser.
      {"default_time(t)", "1970-01-01 08:00:00.000 UTC", "int:28800000000000"},
      {"default_time(t, '+8:30')", "2021-05-27 06:54:14", kPt,
       "str:time convert failed: fail to parse timezone +8:30"},
      {"default_time(t, 'CST')", "2021-05-27 06:54:14", kPt,
       "str:time convert failed: unknown time zone CST"},
      {"default_time(t, '../../etc/passwd')", "2021-05-27 06:54:14", kPt,
       "str:time convert failed: unknown time zone ../../etc/passwd"},
      {"default_time(t)", "hello", kPt,
       "str:time convert failed: cannot parse \"hello\" as a date"},
      {"default_time(t)", "", kPt, "str:time convert failed: cannot parse \"\" as a date"},
      {"default_time(t)", "2021-02-30 10:00:00", kPt,
       "str:time convert failed: cannot parse \"2021-02-30 10:00:00\" as a date"},
      {"default_time(t, 'Asia/Tokyo', 'ignored')", "2021-05-27 06:54:14",
       "int:1622066054000000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script + " on " + r.text);
    auto run = RunTime(r.script, {{"t", r.text}});
    // RunTime leaves pt null when the script does not compile, so the test has to stop here before
    // Key dereferences it.
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.Key("t"), r.want_t);
    EXPECT_EQ(run.Key("pl_msg"), r.want_msg);
  }
}

// Covers inputs that are not date text. An integer of ten digits counts as seconds, whereas the
// thirteen-digit text in the table above counts as milliseconds.
TEST_F(DefaultTime, ValuesOtherThanTextAndAbsentKeys) {
  auto seconds = RunTime("default_time(t)", {{"t", int64_t{1332151919}}});
  EXPECT_EQ(seconds.Key("t"), "int:1332151919000000000");
  auto absent = RunTime("default_time(nope)", {{"t", "x"}});
  EXPECT_EQ(absent.error, "");
  // An absent key is skipped altogether: it is not created and no pl_msg is written, in contrast
  // to text that cannot be parsed.
  EXPECT_EQ(absent.Key("nope"), "-");
  EXPECT_EQ(absent.Key("pl_msg"), "-");
  // A variable is read before the point; an earlier pl_msg stays.
  auto two =
      RunTime("default_time(a)\nb = '2021-05-27 06:54:14'\ndefault_time(b)", {{"a", "junk"}});
  EXPECT_EQ(two.Key("a"), "int:" + std::to_string(kPointNs));
  // b began as a script variable, yet it is found on the point, because the result is written
  // there.
  EXPECT_EQ(two.Key("b"), "int:1622069654000000000");
  EXPECT_EQ(two.Key("pl_msg"), "str:time convert failed: cannot parse \"junk\" as a date");
  // A megabyte of text is refused quickly, with a short message.
  auto huge = RunTime("default_time(t)", {{"t", std::string(1 << 20, '9')}});
  // The message quotes the first 64 bytes only and puts "..." after the closing quote, so pl_msg
  // stays small however long the input is.
  EXPECT_EQ(huge.Key("pl_msg"),
            "str:time convert failed: cannot parse \"" + std::string(64, '9') + "\"... as a date");
}

// The same script gives other results once Use swaps the zone, so the local zone must be read when
// a script runs and not remembered from an earlier run. 06:54:14 is four hours behind UTC in New
// York in May: 1622098454 + 14400 = 1622112854. The u values are 14 s lower because their layout
// has no seconds.
TEST_F(DefaultTime, LocalZoneIsTheInjectedOne) {
  const std::string script = "default_time(t)\ndefault_time_with_fmt(u, '2006-01-02 15:04')";
  const point::PlainMap fields = {{"t", "2021-05-27 06:54:14"}, {"u", "2021-05-27 06:54"}};
  auto shanghai = RunTime(script, fields);
  EXPECT_EQ(shanghai.Key("t"), "int:1622069654000000000");
  EXPECT_EQ(shanghai.Key("u"), "int:1622069640000000000");
  Use("America/New_York", "2023-03-08T03:10:00Z");
  auto new_york = RunTime(script, fields);
  EXPECT_EQ(new_york.Key("t"), "int:1622112854000000000");
  EXPECT_EQ(new_york.Key("u"), "int:1622112840000000000");
  // The yearless layout takes the local year of the injected clock.
  Use("UTC", "2030-06-01T00:00:00Z");
  // The year comes from the clock and not from the machine: "14 May 19:11:40.164" is completed
  // with 2030 here and with 2023 under the fixture's default clock.
  EXPECT_EQ(RunTime("default_time(t)", {{"t", "14 May 19:11:40.164"}}).Key("t"),
            "int:1905016300164000000");
}

// Here the script supplies the Go layout, and the whole text has to match it. An offset in the
// text beats the zone argument, and without either the local zone applies. Unlike default_time,
// this built-in takes zone names only, so '+8' counts as a failure.
TEST_F(DefaultTime, WithFmt) {
  struct Row {
    std::string script, text, want_t;
  };
  const Row rows[] = {
      {"default_time_with_fmt(t, '2006-01-02 15:04:05')", "2021-05-27 06:54:14",
       "int:1622069654000000000"},
      {"default_time_with_fmt(t, '2006-01-02 15:04:05', 'UTC')", "2021-05-27 06:54:14",
       "int:1622098454000000000"},
      {"default_time_with_fmt(t, '02/Jan/2006:15:04:05 -0700', 'UTC')",
       "27/Feb/2021:14:14:20 +0800", "int:1614406460000000000"},
      {"default_time_with_fmt(t, 'Jan _2 2006 3:04PM', 'America/New_York')", "Jul  4 2021 1:30PM",
       "int:1625419800000000000"},
      // Failures leave the key as it was and write no pl_msg.
      {"default_time_with_fmt(t, '2006-01-02', '+8')", "2021-05-27", "str:2021-05-27"},
      {"default_time_with_fmt(t, '2006-01-02', 'Nowhere/City')", "2021-05-27", "str:2021-05-27"},
      {"default_time_with_fmt(t, '2006-01-02')", "2021-02-31", "str:2021-02-31"},
      {"default_time_with_fmt(t, '2006-01-02')", "2021-02-01 extra", "str:2021-02-01 extra"},
      {"default_time_with_fmt(nope, '2006-01-02')", "2021-02-01", "str:2021-02-01"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script + " on " + r.text);
    auto run = RunTime(r.script, {{"t", r.text}});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.Key("t"), r.want_t);
    // Holds for successes and failures alike, so a script can detect a failure only by the key
    // keeping its old text.
    EXPECT_EQ(run.Key("pl_msg"), "-");
  }
}

class ParseDate : public TimeTest {};

// Builds a time from separate parts, with no input field on the point. Two-digit years count from
// 2000, so '20' is 2020. Zones go by the offset table, so '-3:30' in May is Newfoundland daylight
// time: 10:10:34 becomes 12:40:34 UTC.
TEST_F(ParseDate, BuildsTimesFromParts) {
  // Now is 2023-03-08 11:10 local (Asia/Shanghai).
  struct Row {
    std::string script, want;
  };
  // Default parts are the local wall clock's digits, read in the target zone: 11:10 in Shanghai
  // becomes 11:10 UTC, eight hours after the clock's real 03:10 UTC. An integer yy=2021 is ignored
  // like a missing one. Day 31 of February rolls over to 3 March in 2021 and 2 March in 2020.
  // ms='1500' carries a second, ns='-1' borrows one, and ms='x' counts as 0.
  const Row rows[] = {
      {"parse_date(aa, '2021', 'May', '12', '10', '10', '34', zone='Asia/Shanghai')",
       "int:1620785434000000000"},
      {"parse_date(aa, '20', 'February', '12', '10', '10', '34', zone='+8')",
       "int:1581473434000000000"},
      {"parse_date(aa, '2021', '12', '12', '10', '10', '34', '100', zone='Asia/Shanghai')",
       "int:1639275034100000000"},
      {"parse_date(aa, '2021', 'may', '12', '10', '10', '34', zone='CST')",
       "int:1620785434000000000"},
      {"parse_date(aa, '2021', 'MAY', '12', '10', '10', '34', zone='-3:30')",
       "int:1620823234000000000"},
      // Defaults: year, month, day, hour and minute from now, second 0, zone UTC.
      {"parse_date(key=aa)", "int:1678273800000000000"},
      {"parse_date(aa, yy='2021')", "int:1615201800000000000"},
      {"parse_date(aa, yy=2021)", "int:1678273800000000000"},
      // Calendar normalisation and carried sub-seconds.
      {"parse_date(aa, '2021', '2', '31', '0', '0', '0')", "int:1614729600000000000"},
      {"parse_date(aa, '2020', '2', '31', '0', '0', '0')", "int:1583107200000000000"},
      {"parse_date(aa, '2021', '1', '1', '0', '0', '0', ms='1500')", "int:1609459201500000000"},
      {"parse_date(aa, '2021', '1', '1', '0', '0', '0', ns='-1')", "int:1609459199999999999"},
      {"parse_date(aa, '2021', '1', '1', '0', '0', '0', '1', '2', '3')", "int:1609459200001002003"},
      {"parse_date(aa, '2021', '1', '1', '0', '0', '0', ms='x')", "int:1609459200000000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto run = RunTime(r.script, {});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.Key("aa"), r.want);
  }
}

// Bad parts stop the script with an error, where default_time would only write pl_msg. Day 31
// passes the range check for any month, which is why the rollover above can happen.
TEST_F(ParseDate, RefusesBadParts) {
  struct Row {
    // `at` is the piece of the script whose position the error must carry, here the offending
    // argument and not the call.
    std::string script, at, message;
  };
  const Row rows[] = {
      {"parse_date(aa, MM='13')", "'13'", "month should between [1,12], got 3133,"},
      {"parse_date(aa, MM='0')", "'0'", "month should between [1,12], got 30,"},
      {"parse_date(aa, MM='Sept')", "'Sept'", "unknown month Sept"},
      {"parse_date(aa, yy='-1')", "'-1'", "year should larger than 0"},
      {"parse_date(aa, dd='32')", "'32'", "month day should between [1,31], got 32"},
      {"parse_date(aa, dd='0')", "'0'", "month day should between [1,31], got 0"},
      {"parse_date(aa, hh='24')", "'24'", "hour should between [0,24], got 24"},
      {"parse_date(aa, mm='60')", "'60'", "minute should between [0,59], got 60"},
      {"parse_date(aa, ss='60')", "'60'", "second should between [0,59], got 60"},
      {"parse_date(aa, zone='Mars/Base')", "'Mars/Base'", "unknown timezone Mars/Base"},
      {"parse_date(aa, zone='+8:30')", "'+8:30'", "unknown timezone +8:30"},
      // The first failing part in order wins.
      {"parse_date(aa, '-5', '13')", "'-5'", "year should larger than 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto run = RunTime(r.script, {});
    EXPECT_EQ(run.error, PosOf(r.script, r.at) + ": " + r.message);
    // Shows that nothing is written before the checks are done. Asking for the key needs a point,
    // so these errors have to come from the run and not from the compile.
    EXPECT_EQ(run.Key("aa"), "-");
  }
}

// Needs no TimeTest fixture, since the scripts are rejected before a clock or zone is used.
// Missing, surplus or unknown arguments are reported at the function name, and an argument of the
// wrong kind at the argument itself.
TEST(TimeChecks, CompileErrors) {
  struct Row {
    std::string script, at, message;
  };
  // Some `at` texts include the closing bracket, as "f)" and "z)", because the bare letter also
  // occurs earlier in the script, in "default" or "tz".
  const Row rows[] = {
      {"default_time()", "default_time", "func default_time Expect at least one arg"},
      {"default_time(1)", "1", "expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {"default_time(t, tz)", "tz", "param key expect StringLiteral, got Identifier"},
      {"default_time_with_fmt(t)", "default_time_with_fmt",
       "func default_time_with_fmt expected more than 2 args"},
      {"default_time_with_fmt('t', 'x')", "'t'",
       "param key expect AttrExpr or Identifier, got StringLiteral"},
      {"default_time_with_fmt(t, f)", "f)", "param key expect StringLiteral, got Identifier"},
      {"default_time_with_fmt(t, 'f', 8)", "8", "param key expect StringLiteral, got IntLiteral"},
      {"parse_date()", "parse_date", "parameter key is required"},
      {"parse_date(yy='2021')", "parse_date", "parameter key is required"},
      {"parse_date(aa, year='2021')", "parse_date", "argument year does not exist"},
      {"parse_date(aa, yy='2021', '5')", "parse_date",
       "positional arguments cannot follow keyword arguments"},
      {"parse_date(a, '1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11')", "parse_date",
       "the number of parameters does not match"},
      {"datetime(t, 's')", "datetime", "parameter fmt is required"},
      {"datetime(1, 's', 'RFC3339')", "1",
       "expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {"datetime(t, p, 'RFC3339')", "p", "param `precision` expect StringLiteral, got Identifier"},
      {"datetime(t, 's', f)", "f)", "param `fmt` expect StringLiteral, got Identifier"},
      {"datetime(t, 's', 'RFC3339', tz=z)", "z)",
       "param `tz` expect StringLiteral, got Identifier"},
      {"timestamp(1, 2)", "timestamp", "the number of parameters does not match"},
      {"timestamp(unit='s')", "timestamp", "argument unit does not exist"},
      {"adjust_timezone()", "adjust_timezone", "func adjust_timezone expected 1 or 2 args"},
      {"adjust_timezone(t, 1, 2)", "adjust_timezone", "func adjust_timezone expected 1 or 2 args"},
      {"adjust_timezone(1.5)", "1.5",
       "expect StringLiteral or Identifier or AttrExpr, got FloatLiteral"},
      {"parse_duration()", "parse_duration", "func parse_duration expects 1 arg"},
      {"parse_duration(a, b)", "parse_duration", "func parse_duration expects 1 arg"},
      {"parse_duration([1])", "[1]",
       "expect StringLiteral or Identifier or AttrExpr, got ListLiteral"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    auto run = RunTime(r.script, {});
    EXPECT_EQ(run.error, PosOf(r.script, r.at) + ": " + r.message);
  }
  // duration_precision checks nothing when compiled.
  EXPECT_EQ(RunTime("if false { duration_precision() }", {}).error, "");
}

}  // namespace
}  // namespace qv::scripthost::timefn
