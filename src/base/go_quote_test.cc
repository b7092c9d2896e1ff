#include "base/go_quote.h"

#include <gtest/gtest.h>

#include <string_view>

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

struct RuneCase {
  char32_t rune;
  std::string_view quoted;   // %q
  std::string_view unicode;  // %#U
};
constexpr RuneCase kRuneCases[] = {
#include "base/testdata/go_quote_rune_cases.inc"
};

TEST(GoQuote, QuoteMatchesReferenceTable) {
  for (const QuoteCase& c : kQuoteCases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(GoQuote, RuneFormsMatchReferenceTable) {
  for (const RuneCase& c : kRuneCases) {
    EXPECT_EQ(QuoteRune(c.rune), c.quoted) << std::hex << static_cast<uint32_t>(c.rune);
    EXPECT_EQ(QuoteUnicode(c.rune), c.unicode) << std::hex << static_cast<uint32_t>(c.rune);
  }
}

TEST(GoQuote, AppendKeepsWhatIsThere) {
  std::string out = "key ";
  AppendQuote(&out, "a\"b");
  EXPECT_EQ(out, R"(key "a\"b")");
}

}  // namespace
}  // namespace qv::base
