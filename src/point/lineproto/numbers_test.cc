/*
 * Checks the quick number and boolean parsers against the gotext parsers they stand in for: a text
 * goes through both, and the values or the error statuses must agree. The gotext result is the
 * expected value, so number cases list only inputs. They mix texts the quick path takes with texts
 * it hands on, and the random ones come from fixed seeds. The boolean test also checks the form
 * predicate directly.
 */
#include "point/lineproto/numbers.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"

namespace qv::point::lineproto {
namespace {

// The same bits, or the same error.
void ExpectSameFloat(const std::string& text) {
  absl::StatusOr<double> want = gotext::ParseFloat(text);
  absl::StatusOr<double> got = ParseFloatQuick(text);
  // Both results are dereferenced below, so a mismatch must stop here; the assertion returns from
  // this helper only, and the calling test goes on with its next text.
  ASSERT_EQ(got.ok(), want.ok()) << text;
  if (!want.ok()) {
    EXPECT_EQ(got.status(), want.status()) << text;
    return;
  }
  // 0.0 == -0.0 holds, so the equality below would miss a lost sign on "-0" or "-0.0".
  EXPECT_EQ(std::signbit(*got), std::signbit(*want)) << text;
  // A NaN is unequal even to itself and needs its own test.
  if (std::isnan(*want)) {
    EXPECT_TRUE(std::isnan(*got)) << text;
  } else {
    EXPECT_EQ(*got, *want) << text;
  }
}

TEST(QuickNumbers, IntegersAsTheFullParser) {
  for (std::string text : {"0",
                           "-0",
                           "7",
                           "-7",
                           "+7",
                           "",
                           "-",
                           "+",
                           "12a",
                           " 1",
                           "1 ",
                           "9223372036854775807",
                           "9223372036854775808",
                           "-9223372036854775808",
                           "-9223372036854775809",
                           "18446744073709551615",
                           "18446744073709551616",
                           "0x10",
                           "00012",
                           "1_000"}) {
    EXPECT_EQ(ParseIntQuick(text), gotext::ParseInt(text)) << text;
    EXPECT_EQ(ParseUintQuick(text), gotext::ParseUint(text)) << text;
  }
}

// Digit runs of every length up to past the quick path's 19, read eight at a
// time where they are long enough, with one byte at each place that is no
// digit (bytes next to the digits' range, and bytes whose high nibble or
// whose sum with 6 could pass for a digit's).
TEST(QuickNumbers, DigitRunsAsTheFullParser) {
  std::mt19937_64 rng(19);
  // Built from a list of chars because a string literal would end at the NUL. ':' (0x3A) has a
  // digit's high nibble and fails only once 6 is added, giving 0x40; '\xfa' plus 6 carries into
  // the next byte.
  const std::string odd_bytes = {'/',    ':',    '?',    'a',    ' ',    '-',
                                 '\x3a', '\x3f', '\xf9', '\xfa', '\xff', '\0'};
  for (size_t len = 1; len <= 21; ++len) {
    std::string digits(len, '0');
    for (char& c : digits) c = static_cast<char>('0' + rng() % 10);
    // The sign shifts the eight-byte reads by one for signed values; for unsigned ones it is a
    // non-digit that sends the text to the full parser.
    for (const std::string sign : {"", "-"}) {
      const std::string text = sign + digits;
      EXPECT_EQ(ParseIntQuick(text), gotext::ParseInt(text)) << text;
      EXPECT_EQ(ParseUintQuick(text), gotext::ParseUint(text)) << text;
      for (size_t at = 0; at < len; ++at) {
        for (char odd : odd_bytes) {
          std::string bad = text;
          // Only a digit is replaced, so the length and the grouping into words stay. The result
          // can still be a number: '-' in the first place of an unsigned run makes a negative one.
          bad[sign.size() + at] = odd;
          EXPECT_EQ(ParseIntQuick(bad), gotext::ParseInt(bad)) << bad;
          EXPECT_EQ(ParseUintQuick(bad), gotext::ParseUint(bad)) << bad;
        }
      }
    }
  }
  // Nineteen nines fit in 64 unsigned bits but exceed the signed range, so only the unsigned quick
  // path takes them. The last text has magnitude 2^63, allowed only with the minus.
  for (const std::string text : {"99999999", "00000000", "12345678", "1234567890123456789",
                                 "9999999999999999999", "-9223372036854775808"}) {
    EXPECT_EQ(ParseIntQuick(text), gotext::ParseInt(text)) << text;
    EXPECT_EQ(ParseUintQuick(text), gotext::ParseUint(text)) << text;
  }
}

TEST(QuickNumbers, FloatsAsTheFullParser) {
  for (std::string text : {"0",
                           "-0",
                           "0.0",
                           "-0.0",
                           "1.",
                           ".5",
                           "-.5",
                           ".",
                           "-",
                           "",
                           "+1.5",
                           "1.5.",
                           "1..5",
                           "123456789012345",
                           "1234567890123456",
                           "0.000000000000001",
                           "0.1",
                           "0.3",
                           "2.675",
                           "-12.3456",
                           "999999999999999.9",
                           "1e5",
                           "1E-3",
                           "NaN",
                           "inf",
                           "-Inf",
                           "1,5",
                           "1.5i",
                           "00000000000000000001",
                           "9007199254740993",
                           "0.30000000000000004"}) {
    ExpectSameFloat(text);
  }
  // Values as writers print them, at every number of fraction digits the
  // quick path takes and beyond.
  std::mt19937_64 rng(32);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) {
    const double v = dist(rng);
    // Six digits before the point leave room for nine after it within the quick path's 15; more go
    // to the full parser.
    ExpectSameFloat(absl::StrFormat("%.*f", i % 18, v));
    // Scaled into -1 to 1, the value has one digit before the point, so up to 14 fraction digits
    // stay on the quick path. Small negatives can print as "-0".
    ExpectSameFloat(absl::StrFormat("%.*f", i % 18, v / 1e6));
  }
}

// The boolean forms, and texts next to them that are not one (only the full
// parser takes 1 and 0).
TEST(QuickNumbers, BooleansAsTheFullParser) {
  struct BoolCase {
    std::string text;
    bool is_form;
  };
  const std::vector<BoolCase> cases = {
      {"t", true},     {"T", true},     {"f", true},      {"F", true},      {"true", true},
      {"True", true},  {"TRUE", true},  {"false", true},  {"False", true},  {"FALSE", true},
      {"1", false},    {"0", false},    {"", false},      {"x", false},     {"tRUE", false},
      {"truE", false}, {"tru", false},  {"true ", false}, {"falsE", false}, {"fals", false},
      {"yes", false},  {"TrUe", false}, {"falsey", false}, {std::string("t\0", 2), false},
  };
  for (const BoolCase& c : cases) {
    // Checked on its own because ParseBoolQuick would hide a form wrongly refused: the full parser
    // would still read it.
    EXPECT_EQ(IsBooleanText(c.text), c.is_form) << c.text;
    absl::StatusOr<bool> want = gotext::ParseBool(c.text);
    absl::StatusOr<bool> got = ParseBoolQuick(c.text);
    ASSERT_EQ(got.ok(), want.ok()) << c.text;
    if (want.ok()) {
      EXPECT_EQ(*got, *want) << c.text;
    } else {
      EXPECT_EQ(got.status(), want.status()) << c.text;
    }
  }
}

}  // namespace
}  // namespace qv::point::lineproto
