// datetime, timestamp, adjust_timezone, duration_precision and parse_duration.

#include <string>

#include "gtest/gtest.h"
#include "scripthost/fn_time_test_util.h"

namespace qv::scripthost::timefn {
namespace {

using scripthost::testing::PosOf;
using scripthost::testing::RunTime;
using scripthost::testing::TimeTest;

// Runs short scripts against a point and compares what a key holds afterwards with an expected
// text. That text carries the type as well as the value, as in "int:1" against "str:1", and "-"
// stands for an absent key. Most tables go through RunRows, while the adjust_timezone cases set
// their own clock before each run. Built-ins that ignore a missing key are checked apart from the
// tables, since both the error and the key matter there.
struct KeyRow {
  std::string script;
  point::PlainValue value;  // of the key t
  std::string want;         // t afterwards, or the run error
};

// A run error is compared with the same want text as a value would be, so an unexpected error
// fails the row and shows its message.
void RunRows(const std::vector<KeyRow>& rows, std::string_view key = "t") {
  for (const KeyRow& r : rows) {
    SCOPED_TRACE(r.script);
    auto run = RunTime(r.script, {{std::string(key), r.value}});
    if (!run.error.empty()) {
      EXPECT_EQ(run.error, r.want);
    } else {
      EXPECT_EQ(run.Key(std::string(key)), r.want);
    }
  }
}

// Rows without a zone expect +08:00, so they depend on the local zone in force being eight hours
// ahead of UTC.
class DateTime : public TimeTest {};

TEST_F(DateTime, FormatsByNameOrPattern) {
  // Kept in a variable because PosOf looks up the offending argument in the same script text that
  // is run.
  const std::string tz_err = "datetime(t, 's', '%Y', '+8')";
  // 1610960605000 ms is 09:03:25 UTC, hence 17:03:25 in the rows without a zone. In the "S" row
  // 1678257819 counts as nanoseconds, about 1.68 seconds after the epoch, so %s prints 1. The last
  // row fails because datetime loads zone names only and does not consult the offset table that
  // default_time uses.
  RunRows({
      {"datetime(t, 'ns', '%Y-%m-%d %H:%M:%S', 'UTC')", int64_t{1678257819000000000},
       "str:2023-03-08 06:43:39"},
      {"datetime(t, 'ns', '%m/%d/%y  %H:%M:%S %z', 'Asia/Tokyo')", int64_t{1678261499000000000},
       "str:03/08/23  16:44:59 +0900"},
      {"datetime(t, 'ms', 'RFC3339')", "1610960605000", "str:2021-01-18T17:03:25+08:00"},
      {"datetime(t, 'ms', 'RFC3339')", "1610960605000.0", "str:2021-01-18T17:03:25+08:00"},
      {"datetime(t, 'ms', 'RFC3339', tz='Local')", "1610960605000",
       "str:2021-01-18T17:03:25+08:00"},
      {"datetime(t, 'us', 'StampMicro', 'UTC')", int64_t{1610960605123456},
       "str:Jan 18 09:03:25.123456"},
      {"datetime(t, 's', 'RFC1123', 'America/New_York')", int64_t{1626375600},
       "str:Thu, 15 Jul 2021 15:00:00 EDT"},
      {"datetime(t, 's', 'RFC3339Nano', 'UTC')", int64_t{1626375600}, "str:2021-07-15T19:00:00Z"},
      // Precisions compare with case: "S" is nanoseconds.
      {"datetime(t, 'S', '%s', 'UTC')", int64_t{1678257819}, "str:1"},
      {"datetime(t, 's', 'ANSI-C')", int64_t{1678257819}, "str:ANSI-C"},
      // Loose integers: floats truncate, booleans, bases, junk is 0.
      {"datetime(t, 's', '%s', 'UTC')", 1678257819.9, "str:1678257819"},
      {"datetime(t, 's', '%s', 'UTC')", -1.9, "str:-1"},
      {"datetime(t, 's', '%s', 'UTC')", true, "str:1"},
      {"datetime(t, 's', '%s', 'UTC')", "0x10", "str:16"},
      {"datetime(t, 's', '%s', 'UTC')", "010", "str:8"},
      {"datetime(t, 's', '%s', 'UTC')", "1.", "str:0"},
      {"datetime(t, 's', '%s', 'UTC')", "soon", "str:0"},
      {tz_err, int64_t{1}, PosOf(tz_err, "'+8'") + ": unknown time zone +8"},
  });
  // The call must neither fail nor create the key.
  auto absent = RunTime("datetime(nope, 's', 'RFC3339')", {});
  EXPECT_EQ(absent.error, "");
  EXPECT_EQ(absent.Key("nope"), "-");
}

TEST_F(DateTime, TimestampReadsTheClock) {
  // The clock stands at 2023-03-08T03:10:00Z.
  auto run = RunTime(
      "put(s, timestamp('s'))\nput(ms, timestamp('ms'))\nput(us, timestamp(precision='us'))\n"
      "put(ns, timestamp())\nput(upper, timestamp('MS'))\nput(num, timestamp(1))",
      {});
  // Stops here on an error, since the key checks below would only repeat the failure.
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.Key("s"), "int:1678245000");
  EXPECT_EQ(run.Key("ms"), "int:1678245000000");
  EXPECT_EQ(run.Key("us"), "int:1678245000000000");
  EXPECT_EQ(run.Key("ns"), "int:1678245000000000000");
  // 'MS' and the integer 1 match no unit, so both come out in nanoseconds like the call without an
  // argument.
  EXPECT_EQ(run.Key("upper"), "int:1678245000000000000");
  EXPECT_EQ(run.Key("num"), "int:1678245000000000000");
}

class AdjustTimezone : public TimeTest {};

TEST_F(AdjustTimezone, PullsIntoTheCurrentHour) {
  struct Case {
    std::string script, now, t, want;
  };
  // The date and hour come from the clock; minutes, seconds and fractions come from t. At 11:10,
  // 11:11:30 is 1.5 minutes ahead and stays within the default two, while 11:12:00.001 is just
  // beyond and becomes 10:12:00.001. A tolerance of 20 keeps 11:24. 1.9 acts as 1, so 11:11:30
  // moves back an hour, and with -3 even half a second ahead does.
  const Case cases[] = {
      {"adjust_timezone(t)", "2023-03-08T11:10:00Z", "2023-03-08T03:12:00.001Z",
       "2023-03-08T10:12:00.001Z"},
      // d = -58 minutes is exactly e - H.
      {"adjust_timezone(t)", "2023-03-08T11:59:01Z", "2023-03-08T03:01:01Z",
       "2023-03-08T12:01:01Z"},
      {"adjust_timezone(t)", "2023-03-08T20:55:10.521Z", "2023-03-08T12:49:20.937Z",
       "2023-03-08T20:49:20.937Z"},
      {"adjust_timezone(t)", "2023-03-08T11:10:00Z", "2021-01-01T03:24:00Z",
       "2023-03-08T10:24:00Z"},
      {"adjust_timezone(t, 20)", "2023-03-08T11:10:00Z", "2023-03-08T03:24:00Z",
       "2023-03-08T11:24:00Z"},
      {"adjust_timezone(t, 1.9)", "2023-03-08T11:10:00Z", "2023-03-08T03:11:30Z",
       "2023-03-08T10:11:30Z"},
      {"adjust_timezone(t)", "2023-03-08T11:10:00Z", "2023-03-08T03:11:30Z",
       "2023-03-08T11:11:30Z"},
      {"adjust_timezone(t, -3)", "2023-03-08T11:10:00Z", "2023-03-08T03:10:00.5Z",
       "2023-03-08T10:10:00.5Z"},
      {"adjust_timezone(t, m)", "2023-03-08T11:10:00Z", "2023-03-08T03:11:30Z",
       "2023-03-08T11:11:30Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " at " + c.now + " on " + c.t);
    // Has to precede RunTime, since the result depends on the clock at the moment the script runs.
    Use("UTC", c.now);
    absl::Time t, want;
    std::string err;
    ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, c.t, &t, &err));
    ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, c.want, &want, &err));
    auto run = RunTime(c.script, {{"t", absl::ToUnixNanos(t)}, {"m", int64_t{30}}});
    ASSERT_EQ(run.error, "");
    // Compared in nanoseconds so that fractions such as .001 count.
    EXPECT_EQ(run.Key("t"), "int:" + std::to_string(absl::ToUnixNanos(want)));
  }
}

TEST_F(AdjustTimezone, RefusesOtherValues) {
  const std::string script = "adjust_timezone(t)";
  // A text of digits is refused too: nothing is converted here, unlike in datetime. Column 17 is
  // where t starts, after the 16 characters of "adjust_timezone(".
  RunRows({
      {script, "1678245000000000000", "1:17: param value expect int64, got `str`"},
      {script, 1.5, "1:17: param value expect int64, got `float`"},
  });
  auto absent = RunTime("adjust_timezone(nope)", {});
  EXPECT_EQ(absent.error, "");
  EXPECT_EQ(absent.Key("nope"), "-");
}

TEST(DurationPrecision, Rescales) {
  const std::string absent = "duration_precision(nope, 'ms', 'ns')";
  const std::string two = "duration_precision(t, 'ms')";
  const std::string ident = "duration_precision(t, p, 'ns')";
  // Division truncates towards zero, so -1999999999 ns is -1 s. Units ignore case, unlike in
  // datetime, and an unknown unit leaves the value alone. 9223372037 s is 9223372037000000000 ns,
  // above the int64 maximum, and wraps by 2^64 to -9223372036709551616. An absent key is an error
  // here, where datetime ignores it.
  RunRows({
      {"duration_precision(t, 'ms', 'ns')", int64_t{12345}, "int:12345000000"},
      {"duration_precision(t, 'ns', 's')", int64_t{1999999999}, "int:1"},
      {"duration_precision(t, 'ns', 's')", int64_t{-1999999999}, "int:-1"},
      {"duration_precision(t, 'us', 'ms')", int64_t{-1500}, "int:-1"},
      {"duration_precision(t, 'MS', 'NS')", int64_t{12345}, "int:12345000000"},
      {"duration_precision(t, 's', 's')", int64_t{7}, "int:7"},
      {"duration_precision(t, 'sec', 'ns')", int64_t{12345}, "int:12345"},
      {"duration_precision(t, 's', 'sec')", int64_t{12345}, "int:12345"},
      {"duration_precision(t, 's', 'ns')", int64_t{9223372037}, "int:-9223372036709551616"},
      {absent, int64_t{1}, PosOf(absent, "nope") + ": key not found"},
      {"duration_precision(t, 'ms', 'ns')", "12", "1:20: param value type expect int"},
      {two, int64_t{1}, "1:1: func `duration_precision' expected 3 args"},
      {ident, int64_t{1},
       PosOf(ident, "p,") + ": param old_precision expect StringLiteral, "
                            "got Identifier"},
  });
}

TEST(ParseDuration, ReadsDurationTexts) {
  // 1h15m30.5s is 3600 + 900 + 30.5 = 4530.5 seconds. The two microsecond rows spell the sign as
  // U+00B5 and as U+03BC. Only "0" may go without a unit. Texts that do not read, or whose
  // nanoseconds exceed int64 as 9999999999h does, stay as they were without an error, and so does
  // a value that is already an int.
  RunRows({
      {"parse_duration(t)", "1h", "int:3600000000000"},
      {"parse_duration(t)", "3.5s", "int:3500000000"},
      {"parse_duration(t)", "-3.5s", "int:-3500000000"},
      {"parse_duration(t)", "-2.3s", "int:-2300000000"},
      {"parse_duration(t)", "123ms", "int:123000000"},
      {"parse_duration(t)", "1h15m30.5s", "int:4530500000000"},
      {"parse_duration(t)", "1.5\xC2\xB5s", "int:1500"},
      {"parse_duration(t)", "2\xCE\xBCs", "int:2000"},
      {"parse_duration(t)", "0", "int:0"},
      {"parse_duration(t)", "10", "str:10"},
      {"parse_duration(t)", "", "str:"},
      {"parse_duration(t)", "3 s", "str:3 s"},
      {"parse_duration(t)", "9999999999h", "str:9999999999h"},
      {"parse_duration(t)", int64_t{10}, "int:10"},
  });
  auto absent = RunTime("parse_duration(nope)", {});
  EXPECT_EQ(absent.error, "");
  EXPECT_EQ(absent.Key("nope"), "-");
}

}  // namespace
}  // namespace qv::scripthost::timefn
