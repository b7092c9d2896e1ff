/*
 * Compares number parsing and printing, string quoting and base64 with results and error texts
 * that Go gives. Some cases are written out by hand; others come from a table file opened at run
 * time or from .inc rows compiled into arrays. Floats are printed through F, and the rows of the
 * file table are also parsed back, so formatter and parser check each other as well as the
 * reference. Many error cases compare the whole message, because the wording itself is part of the
 * contract.
 */
#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "base/base64.h"
#include "gotext/go_literal_number.h"

namespace qv::gotext {
namespace {

// Format 'f' rules out an exponent, and precision -1 asks for the fewest digits that still read
// back as the same double.
std::string F(double v) {
  std::string out;
  base::AppendFloat(&out, v, 'f', -1);
  return out;
}

TEST(StrconvTest, PositionalShortestFloats) {
  struct Case {
    double v;
    std::string text;
  };
  // The largest double is 1.7976931348623157e308, so its 17 digits are followed by 292 zeros to
  // make 309 places. The smallest subnormal needs 323 zeros before its 5. 0.1f is widened to
  // double first, which exposes the float's rounding error as extra digits.
  const std::vector<Case> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {123456789, "123456789"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      // Shortest digits padded with zeros, not the exact binary value.
      {1e23, "100000000000000000000000"},
      {1.5e25, "15000000000000000000000000"},
      {0.3, "0.3"},
      {2.5e-7, "0.00000025"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(F(c.v), c.text);
}

// Values and texts written by Go's strconv float formatter
// (tests/data/gen_float_f.go): every random value must come out the same, and
// read back as the same value.
TEST(StrconvTest, PositionalFloatsMatchReferenceTable) {
  std::ifstream in("testdata/float_f.txt");
  ASSERT_TRUE(in) << "run from the source folder";
  std::string bits_hex, text;
  int rows = 0;
  // A row is two fields split by white space: the double's 64 bits in hex and its text. Hex bits
  // carry the input without going through decimal parsing.
  while (in >> bits_hex >> text) {
    double v = std::bit_cast<double>(std::stoull(bits_hex, nullptr, 16));
    EXPECT_EQ(F(v), text) << bits_hex;
    absl::StatusOr<double> back = gotext::ParseFloat(text);
    ASSERT_TRUE(back.ok()) << text;
    // Compares bits, not values, because -0 == 0 would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(v)) << text;
    ++rows;
  }
  // A field that cannot be read ends the loop quietly, so the row count catches an empty or
  // cut-off table.
  EXPECT_GT(rows, 400);
}

TEST(StrconvTest, ParseErrors) {
  EXPECT_EQ(std::string(gotext::ParseInt("12a").status().message()),
            "strconv.ParseInt: parsing \"12a\": invalid syntax");
  // One below the least int64; the next check accepts the limit itself, whose magnitude 2^63 has
  // no positive int64 counterpart.
  EXPECT_EQ(std::string(gotext::ParseInt("-9223372036854775809").status().message()),
            "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range");
  EXPECT_EQ(*gotext::ParseInt("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(*gotext::ParseInt("+7"), 7);
  EXPECT_FALSE(gotext::ParseUint("+7").ok());
  EXPECT_FALSE(gotext::ParseInt("").ok());
  EXPECT_EQ(std::string(gotext::ParseFloat("1e400").status().message()),
            "strconv.ParseFloat: parsing \"1e400\": value out of range");
  EXPECT_EQ(*gotext::ParseFloat("1e-400"), 0);
  EXPECT_EQ(*gotext::ParseFloat("-.5"), -0.5);
  EXPECT_EQ(*gotext::ParseFloat("1."), 1);
  EXPECT_TRUE(std::isinf(*gotext::ParseFloat("-Infinity")));
  EXPECT_TRUE(std::isnan(*gotext::ParseFloat("NaN")));
  // A sign goes with infinity but not with nan.
  EXPECT_FALSE(gotext::ParseFloat("+nan").ok());
  EXPECT_FALSE(gotext::ParseFloat(".").ok());
  EXPECT_FALSE(gotext::ParseFloat("1e").ok());
  EXPECT_EQ(std::string(gotext::ParseBool("yes").status().message()),
            "strconv.ParseBool: parsing \"yes\": invalid syntax");
}

TEST(StrconvTest, Quote) {
  EXPECT_EQ(base::Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(base::Quote("\n\t\r\x01\x7f"), "\"\\n\\t\\r\\x01\\x7f\"");
  EXPECT_EQ(base::Quote("\xc3\xa9\xff"), "\"\xc3\xa9\\xff\"");
  EXPECT_EQ(base::Quote("\xc2\x85\xe2\x80\xa8"), "\"\\u0085\\u2028\"");
}

TEST(Base64Test, StandardAlphabetWithPadding) {
  for (auto [plain, text] :
       std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"\xff\xfe", "//4="}}) {
    std::string out;
    base::base64::Append(out, plain);
    EXPECT_EQ(out, text);
    std::string back;
    ASSERT_TRUE(base::base64::Decode(text, &back).ok()) << text;
    EXPECT_EQ(back, plain);
  }
}

TEST(Base64Test, DecodeRules) {
  std::string out;
  EXPECT_TRUE(base::base64::Decode("Zm\r\n9v\n", &out).ok());
  EXPECT_EQ(out, "foo");
  out.clear();
  // Z and h are 25 and 33, or 011001 100001: the first eight bits give 0x66, which is f, and the
  // last four, 0001, are dropped.
  EXPECT_TRUE(base::base64::Decode("Zh==", &out).ok());  // non-zero trailing bits pass
  EXPECT_EQ(out, "f");
  for (auto [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"Zg", "illegal base64 data at input byte 0"},
           {"Zg=", "illegal base64 data at input byte 3"},
           {"Z===", "illegal base64 data at input byte 1"},
           {"Zg==Zg==", "illegal base64 data at input byte 4"},
           {"Zm9v!", "illegal base64 data at input byte 4"}}) {
    // The starting x shows that a failed decode leaves the output string as it was.
    std::string kept = "x";
    absl::Status s = base::base64::Decode(text, &kept);
    EXPECT_EQ(std::string(s.message()), error) << text;
    EXPECT_EQ(kept, "x");
  }
}

}  // namespace
}  // namespace qv::gotext

namespace qv::gotext {
namespace {

using namespace std::string_view_literals;

struct ParseIntRow {
  std::string_view text;
  int base;
  int64_t want;
};
constexpr ParseIntRow kGoParseInt[] = {
#include "gotext/testdata/go_parse_int_cases.inc"
};

struct FormatIntRow {
  int64_t v;
  int base;
  std::string_view want;
};
constexpr FormatIntRow kGoFormatInt[] = {
#include "gotext/testdata/go_format_int_cases.inc"
};

TEST(StrconvTest, ParseIntBaseMatchesGo) {
  for (const ParseIntRow& c : kGoParseInt) {
    // The status is dropped, so a row checks just the number left in got. The -1 stays if the call
    // stores nothing, which fails a row that wants another number.
    int64_t got = -1;
    (void)ParseIntBase(c.text, c.base, &got);
    EXPECT_EQ(got, c.want) << '"' << c.text << "\" base " << c.base;
  }
  int64_t v;
  EXPECT_EQ(ParseIntBase("12a", 10, &v).message(), R"(strconv.ParseInt: parsing "12a": invalid syntax)");
  EXPECT_TRUE(absl::IsOutOfRange(ParseIntBase("99999999999999999999", 10, &v)));
  EXPECT_EQ(ParseIntBase("1", 1, &v).message(), R"(strconv.ParseInt: parsing "1": invalid base 1)");
}

TEST(StrconvTest, FormatIntBaseMatchesGo) {
  for (const FormatIntRow& c : kGoFormatInt) {
    EXPECT_EQ(FormatIntBase(c.v, c.base), c.want) << c.v << " base " << c.base;
  }
  EXPECT_EQ(FormatIntBase(5, 1), "");
  EXPECT_EQ(FormatIntBase(5, 37), "");
}

}  // namespace
}  // namespace qv::gotext
