/*
 * Runs the quoting functions and Unquote over included reference tables and compares whole texts,
 * error messages included. Inputs are string views, so a table entry can hold any bytes, even a
 * zero byte. One case written by hand covers appending to a string that already has text.
 */
#include "base/go_quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/strview.h"

namespace qv::base {
namespace {

using std::string_view_literals::operator""sv;

struct QuoteCase {
  std::string_view in;
  std::string_view want;
};
constexpr QuoteCase kQuoteCases[] = {
#include "base/testdata/go_quote_cases.inc"
};

struct PrefixCase {
  std::string_view in;
  size_t runes;
  std::string_view want;
};
constexpr PrefixCase kPrefixCases[] = {
#include "base/testdata/go_quote_prec_cases.inc"
};

// One input serves both forms because they treat it differently: above U+10FFFF, QuoteRune writes
// the replacement rune while QuoteUnicode still prints the value's own hex digits.
struct RuneCase {
  char32_t rune;
  std::string_view quoted;   // %q
  std::string_view unicode;  // %#U
};
constexpr RuneCase kRuneCases[] = {
#include "base/testdata/go_quote_rune_cases.inc"
};

struct UnquoteCase {
  std::string_view in;
  bool ok;
  std::string_view want;  // the text, or the error message
};
constexpr UnquoteCase kUnquoteCases[] = {
#include "base/testdata/go_unquote_cases.inc"
};

TEST(GoQuote, QuoteMatchesReferenceTable) {
  for (const QuoteCase& c : kQuoteCases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(GoQuote, QuotePrefixMatchesReferenceTable) {
  for (const PrefixCase& c : kPrefixCases) {
    EXPECT_EQ(QuotePrefix(c.in, c.runes), c.want) << c.want << " " << c.runes;
  }
}

TEST(GoQuote, RuneFormsMatchReferenceTable) {
  for (const RuneCase& c : kRuneCases) {
    // The cast makes a failure print the code point as a hex number.
    EXPECT_EQ(QuoteRune(c.rune), c.quoted) << std::hex << static_cast<uint32_t>(c.rune);
    EXPECT_EQ(QuoteUnicode(c.rune), c.unicode) << std::hex << static_cast<uint32_t>(c.rune);
  }
}

TEST(GoQuote, UnquoteMatchesReferenceTable) {
  for (const UnquoteCase& c : kUnquoteCases) {
    const absl::StatusOr<std::string> got = Unquote(c.in);
    if (c.ok) {
      // Must stop the test here, since the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in << " gave " << *got;
      EXPECT_EQ(ToStd(got.status().message()), c.want);
    }
  }
}

TEST(GoQuote, AppendKeepsWhatIsThere) {
  std::string out = "key ";
  // The input is three bytes, a quote between two letters; only the quote gains a backslash.
  AppendQuote(&out, "a\"b");
  EXPECT_EQ(out, R"(key "a\"b")");
}

}  // namespace
}  // namespace qv::base
