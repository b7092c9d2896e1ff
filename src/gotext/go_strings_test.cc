/*
 * Checks trimming at both ends, including multi-byte white space, invalid bytes, text trimmed away
 * whole and an empty cutset.
 */
#include "gotext/go_strings.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::gotext {
namespace {

TEST(GoStringsTest, TrimSpaceAndTrim) {
  EXPECT_EQ(GoTrimSpace(" \t a b \n"), "a b");
  EXPECT_EQ(GoTrimSpace("\xE3\x80\x80x\xC2\xA0"), "x");  // U+3000, U+00A0
  EXPECT_EQ(GoTrimSpace(" \xff "), "\xff");              // an invalid byte is no space
  EXPECT_EQ(GoTrimSpace("   "), "");
  EXPECT_EQ(GoTrim("1,,", ","), "1");
  EXPECT_EQ(GoTrim("abca", "a"), "bc");
  EXPECT_EQ(GoTrim("a", "a"), "");
  EXPECT_EQ(GoTrim("\xC3\xA9x\xC3\xA9", "\xC3\xA9"), "x");
  // Both 0xff bytes decode to U+FFFD, which the cutset spells out as EF BF BD.
  EXPECT_EQ(GoTrim("\xffx\xff", "\xEF\xBF\xBD"), "x");
  EXPECT_EQ(GoTrim(" x ", ""), " x ");
}

}  // namespace
}  // namespace qv::gotext
