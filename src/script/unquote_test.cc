/*
 * Runs tables of quoted texts through Unquote and UnquoteMultiline and compares the value or the
 * error message. The inputs are C++ literals, so each backslash meant for the decoder is written
 * twice.
 */
#include "script/unquote.h"

#include "gtest/gtest.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::script {
namespace {

TEST(UnquoteTest, Values) {
  // A want of "invalid" marks a text that must be refused, so it cannot also serve as an expected
  // value.
  const struct {
    std::string text, want;
  } cases[] = {
      {"\"\"", ""},
      {"''", ""},
      {"\"abc\"", "abc"},
      {"'it''", "invalid"},
      {"'a\"b'", "a\"b"},
      {"\"a\\tb\\n\\\\\"", "a\tb\n\\"},
      {"\"\\a\\b\\f\\r\\v\"", "\a\b\f\r\v"},
      {"\"\\\"\"", "\""},
      {"'\\''", "'"},
      {"\"\\u00e9\"", "\xc3\xa9"},
      {"\"\\U0001F600\"", "\xf0\x9f\x98\x80"},
      {"\"\\xff\"", "\xff"},
      {"\"\\101\"", "A"},
      {"\"h\xc3\xa9\\n\"", "h\xc3\xa9\n"},
      {"`a\\n`", "a\\n"},
      {"`a\nb`", "a\nb"},
  };
  for (const auto& c : cases) {
    auto v = Unquote(c.text);
    if (c.want == "invalid") {
      EXPECT_FALSE(v.ok()) << c.text;
    } else {
      ASSERT_TRUE(v.ok()) << c.text;
      EXPECT_EQ(*v, c.want) << c.text;
    }
  }
}

// Covers broken delimiters, a raw newline, unknown or foreign escapes, and numeric escapes that
// are too short or out of range, such as \400 (256) and \08, where 8 is no octal digit.
TEST(UnquoteTest, InvalidSyntax) {
  for (const std::string text :
       {"", "\"", "\"a'", "`a`b`", "xax", "\"a\nb\"", "\"\\X41\"", "\"\\'\"", "'\\\"'", "\"\\`\"",
        "\"\\400\"", "\"\\x4\"", "\"\\u12\"", "\"\\uD800\"", "\"\\U00110000\"", "\"a\\\"",
        "\"\\08\""}) {
    auto v = Unquote(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.status().message(), "invalid syntax");
  }
}

TEST(UnquoteTest, Multiline) {
  EXPECT_EQ(*UnquoteMultiline("\"\"\"\"\"\""), "");
  EXPECT_EQ(*UnquoteMultiline("'''a\\n\nb'''"), "a\\n\nb");
  // The ends are compared as mirror images, so mixed quotes pass when they match outside in.
  EXPECT_EQ(*UnquoteMultiline("\"'\"x\"'\""), "x");
  for (const std::string text : {"\"\"\"\"\"", "'''x\"\"\"", "'''x'\"'", "aaaxaaa"}) {
    auto v = UnquoteMultiline(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.status().message(), "invalid syntax");
  }
}

}  // namespace
}  // namespace qv::script
