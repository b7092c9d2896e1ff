/*
 * Compares the float formatters with included reference tables, byte for byte, and adds a few
 * cases written out by hand. The tables give each input as the bit pattern of a double, so the
 * value under test does not depend on how a decimal literal is parsed.
 */
#include "base/go_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strview.h"

namespace qv::base {
namespace {

using std::string_view_literals::operator""sv;

// bits is a double's pattern even when bit_size is 32; the formatter narrows the value to float
// itself when it looks for the shortest digits.
struct FloatCase {
  uint64_t bits;
  int bit_size;
  char fmt;
  int prec;
  std::string_view want;
};
constexpr FloatCase kFloatCases[] = {
#include "base/testdata/go_float_cases.inc"
};

struct VCase {
  uint64_t bits;
  std::string_view want;
};
constexpr VCase kVCases[] = {
#include "base/testdata/go_float_v_cases.inc"
};

struct JsonCase {
  uint64_t bits;
  int bit_size;
  bool ok;
  std::string_view want;  // the text, or the error message
};
constexpr JsonCase kJsonCases[] = {
#include "base/testdata/go_json_float_cases.inc"
};

TEST(GoFloat, FormatFloatMatchesReferenceTable) {
  for (const FloatCase& c : kFloatCases) {
    const double v = std::bit_cast<double>(c.bits);
    EXPECT_EQ(FormatFloat(v, c.fmt, c.prec, c.bit_size), c.want)
        << std::hex << c.bits << std::dec << " '" << c.fmt << "' " << c.prec << " " << c.bit_size;
  }
}

TEST(GoFloat, VerbVIsShortestG) {
  for (const VCase& c : kVCases) {
    EXPECT_EQ(FormatFloatV(std::bit_cast<double>(c.bits)), c.want) << std::hex << c.bits;
  }
  // Picks the float overload, which asks for 32-bit digits; widened to double first, the same
  // value would print as 0.10000000149011612.
  EXPECT_EQ(FormatFloatV(0.1f), "0.1");
}

TEST(GoFloat, AppendKeepsWhatIsThere) {
  std::string out = "x=";
  AppendFloat(&out, 1e21, 'f', -1);
  AppendFloat(&out, 2.5, 'f', 0);
  AppendFloat(&out, 1, 'b', -1);
  // Three results run together: 1 with 21 zeros, then 2 because the tie 2.5 rounds to even, then
  // %b for an unknown format.
  EXPECT_EQ(out, "x=10000000000000000000002%b");
}

TEST(GoFloat, JsonNumberMatchesReferenceTable) {
  for (const JsonCase& c : kJsonCases) {
    const double v = std::bit_cast<double>(c.bits);
    // The bracket stands for text already in the buffer, which must survive both success and
    // refusal.
    std::string out = "[";
    const absl::Status s = AppendJsonFloat(&out, v, c.bit_size);
    if (c.ok) {
      EXPECT_TRUE(s.ok()) << s;
      EXPECT_EQ(out, "[" + std::string(c.want)) << std::hex << c.bits;
    } else {
      EXPECT_EQ(ToStd(s.message()), c.want) << std::hex << c.bits;
      EXPECT_EQ(out, "[") << "a refused value must append nothing";
    }
  }
}

TEST(GoFloat, JsonRefusesNaNAndInfinities) {
  const auto nan = FormatJsonFloat(std::nan(""));
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(ToStd(nan.status().message()), "json: unsupported value: NaN");
  EXPECT_EQ(ToStd(FormatJsonFloat(-HUGE_VAL).status().message()), "json: unsupported value: -Inf");
  EXPECT_EQ(FormatJsonFloat(1e-7).value(), "1e-7");
}

}  // namespace
}  // namespace qv::base
