// The layout engine against Go's time package across zones and the
// daylight-saving edges of 2019-2024 (table made by
// tests/data/gen_text_tables.go).

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "gotime/go_time_layout.h"
#include "base/strview.h"
#include "gotime/time_zone.h"

namespace qv::gotime {
namespace time_oracle_test {
namespace {

using std::string_view_literals::operator""sv;

struct OracleCase {
  bool format;  // printing the instant, else reading the text
  int64_t sec;
  int64_t nsec;
  std::string_view zone;
  std::string_view layout;
  std::string_view text;
  bool ok;
  std::string_view error;
};
constexpr OracleCase kCases[] = {
#include "gotime/testdata/go_time_oracle_cases.inc"
};

TEST(GoTimeOracle, PrintsAndReadsAsGoAcrossZonesAndEdges) {
  int formats = 0;
  int parses = 0;
  for (const OracleCase& c : kCases) {
    const absl::TimeZone tz = *LoadZone(c.zone);
    const absl::Time t = absl::FromUnixSeconds(c.sec) + absl::Nanoseconds(c.nsec);
    if (c.format) {
      ++formats;
      EXPECT_EQ(FormatTimeLayout(t, c.layout, tz), c.text) << c.zone << " " << c.layout;
      continue;
    }
    ++parses;
    auto got = ParseTimeLayout(c.layout, c.text, tz);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << c.zone << " " << c.text << ": " << got.status();
      EXPECT_EQ(absl::ToUnixNanos(*got), absl::ToUnixNanos(t)) << c.zone << " " << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.zone << " " << c.text;
      EXPECT_EQ(base::ToStd(got.status().message()), c.error);
    }
  }
  EXPECT_GT(formats, 1000);
  EXPECT_GT(parses, 2000);
}

}  // namespace
}  // namespace time_oracle_test
}  // namespace qv::gotime
