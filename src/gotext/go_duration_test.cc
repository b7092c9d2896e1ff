/*
 * Checks duration formatting and parsing against two included case tables and a few limits written
 * out by hand. The format table serves twice: its texts are compared with DurationString's output,
 * then parsed back to the nanosecond counts they came from. A new row in it must therefore hold in
 * both directions.
 */
#include "gotext/go_duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "base/strview.h"

namespace qv::gotext {
namespace {

using std::string_view_literals::operator""sv;

struct FormatCase {
  int64_t ns;
  std::string_view want;
};
constexpr FormatCase kFormatCases[] = {
#include "gotext/testdata/go_duration_format_cases.inc"
};

struct ParseCase {
  std::string_view text;
  bool ok;
  int64_t ns;
  std::string_view error;
};
constexpr ParseCase kParseCases[] = {
#include "gotext/testdata/go_duration_parse_cases.inc"
};

TEST(GoDuration, FormatMatchesReferenceTable) {
  for (const FormatCase& c : kFormatCases) {
    EXPECT_EQ(DurationString(absl::Nanoseconds(c.ns)), c.want) << c.ns;
  }
}

TEST(GoDuration, FormatTruncatesToNanosecondsAndSaturates) {
  // absl::Duration keeps quarter nanoseconds, so this sum really is 1.75ns; rounding to nearest
  // would print 2ns.
  EXPECT_EQ(DurationString(absl::Nanoseconds(1) + absl::Nanoseconds(0.75)), "1ns");
  EXPECT_EQ(DurationString(absl::InfiniteDuration()), "2562047h47m16.854775807s");
  EXPECT_EQ(DurationString(-absl::InfiniteDuration()), "-2562047h47m16.854775808s");
}

TEST(GoDuration, ParseMatchesReferenceTable) {
  for (const ParseCase& c : kParseCases) {
    const absl::StatusOr<absl::Duration> got = ParseDuration(c.text);
    if (c.ok) {
      // ASSERT ends the test here, since *got may not be read when the status is an error.
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.status();
      EXPECT_EQ(absl::ToInt64Nanoseconds(*got), c.ns) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(base::ToStd(got.status().message()), c.error);
    }
  }
}

TEST(GoDuration, ParseReadsWhatFormatWrites) {
  for (const FormatCase& c : kFormatCases) {
    const absl::StatusOr<absl::Duration> back = ParseDuration(c.want);
    ASSERT_TRUE(back.ok()) << c.want;
    EXPECT_EQ(absl::ToInt64Nanoseconds(*back), c.ns) << c.want;
  }
}

}  // namespace
}  // namespace qv::gotext
