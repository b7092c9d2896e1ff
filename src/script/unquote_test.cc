#include "script/unquote.h"

#include "gtest/gtest.h"
#include "script/gotext.h"

namespace qv::script {
namespace {

TEST(UnquoteTest, Values) {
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
  EXPECT_EQ(*UnquoteMultiline("\"'\"x\"'\""), "x");
  for (const std::string text : {"\"\"\"\"\"", "'''x\"\"\"", "'''x'\"'", "aaaxaaa"}) {
    auto v = UnquoteMultiline(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.status().message(), "invalid syntax");
  }
}

TEST(GoTextTest, Quoting) {
  EXPECT_EQ(Quote("a\"b\\"), "\"a\\\"b\\\\\"");
  EXPECT_EQ(Quote("\xff\xc3\xa9\xe2\x80\x8b\x7f\x01\n"), "\"\\xff\xc3\xa9\\u200b\\x7f\\x01\\n\"");
  EXPECT_EQ(Quote("\xc2\xa0\xc2\xad"), "\"\\u00a0\\u00ad\"");
  EXPECT_EQ(Quote("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");
  EXPECT_EQ(Quote("\xf3\xa0\x80\x81"), "\"\\U000e0001\"");
  EXPECT_EQ(QuotePrefix("\"hello world\"", 10), "\"\\\"hello wor\"");
  EXPECT_EQ(QuotePrefix("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\"\xc3\xa9\xc3\xa9\"");
  EXPECT_EQ(QuoteRune('&'), "'&'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  EXPECT_EQ(QuoteRune(1), "'\\x01'");
  EXPECT_EQ(FormatUnicode('q'), "U+0071 'q'");
  EXPECT_EQ(FormatUnicode(0x7F), "U+007F");
  EXPECT_EQ(FormatUnicode(0x1F600), "U+1F600 '\xf0\x9f\x98\x80'");
}

TEST(GoTextTest, DecodeRune) {
  const struct {
    std::string s;
    char32_t rune;
    int width;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xc3", kRuneError, 1},
      {"\xc0\x80", kRuneError, 1},
      {"\xed\xa0\x80", kRuneError, 1},
      {"\xef\xbf\xbd", kRuneError, 3},
      {"\xf4\x90\x80\x80", kRuneError, 1},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune d = DecodeRune(c.s, 0);
    EXPECT_EQ(d.rune, c.rune) << c.s;
    EXPECT_EQ(d.width, c.width) << c.s;
  }
}

}  // namespace
}  // namespace qv::script
