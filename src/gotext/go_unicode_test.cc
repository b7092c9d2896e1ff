/*
 * Checks case mapping against a table of Go results, and rune classes, counting and trimming
 * against cases written out by hand. The hand-written inputs include invalid bytes as well as
 * multi-byte runes.
 */
#include "gotext/go_unicode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace qv::gotext {
namespace {

using namespace std::string_view_literals;

struct CaseRow {
  std::string_view in, lower, upper;
};
constexpr CaseRow kGoCases[] = {
#include "gotext/testdata/go_case_cases.inc"
};

TEST(GoUnicode, CaseMappingMatchesGo) {
  for (const CaseRow& c : kGoCases) {
    EXPECT_EQ(ToLowerUTF8(c.in), c.lower) << c.in;
    EXPECT_EQ(ToUpperUTF8(c.in), c.upper) << c.in;
  }
}

TEST(GoUnicode, ClassesAndCounts) {
  EXPECT_TRUE(IsHanRune(U'你'));
  EXPECT_TRUE(IsHanRune(U'〇'));
  EXPECT_FALSE(IsHanRune(U'あ'));
  EXPECT_FALSE(IsHanRune(U'a'));
  for (char32_t r :
       {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u3000', U'\u2028'}) {
    EXPECT_TRUE(IsSpaceRune(r)) << static_cast<int>(r);
  }
  // The zero width space directly follows U+200A, the end of a run of spaces, but is not white
  // space itself.
  EXPECT_FALSE(IsSpaceRune(U'\u200B'));
  EXPECT_EQ(RuneCount("hello 你好"), 8u);
  // 0xe4 0xbd is a three-byte rune cut short, so its two bytes count separately: a, ff, e4, bd.
  EXPECT_EQ(RuneCount("a\xff\xe4\xbd"), 4u);
  EXPECT_EQ(RuneCount(""), 0u);
}

TEST(GoUnicode, Trim) {
  struct Case {
    std::string_view in, cutset, want;
  } cases[] = {
      {"ACCAA_test_DataA_ACBA", "ABC_", "test_Data"},
      {"  \t\u3000x y\n\u00A0", "", "  \t\u3000x y\n\u00A0"},
      {"你好你", "你", "好"},
      {"\xff"
       "a\xff",
       "\xef\xbf\xbd", "a"},
      {"aaa", "a", ""},
      {"a\x00", "\x00"sv, "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimCutsetUTF8(c.in, c.cutset), c.want) << c.in;
  EXPECT_EQ(TrimSpaceUTF8("  \t\u3000x y\n\u00A0"), "x y");
  EXPECT_EQ(TrimSpaceUTF8(" \xff "), "\xff");
  EXPECT_EQ(TrimSpaceUTF8("\u3000"), "");
  // Stray and cut-short bytes decode to U+FFFD, which is no space, so nothing is removed.
  EXPECT_EQ(TrimSpaceUTF8("\x80\xe3\x80"), "\x80\xe3\x80");
}

}  // namespace
}  // namespace qv::gotext
