/*
 * Checks that blanks vanish inside the text too, while vertical tab, form feed and the bytes of
 * multi-byte characters come through unchanged.
 */
#include "gotext/trim_string.h"

#include <gtest/gtest.h>

namespace qv::gotext {
namespace {

TEST(TrimString, DropsBlanksTabsAndLineEndsEverywhere) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {" a b\tc\r\n", "abc"}, {"a \t\r\nb  c", "abc"}, {"", ""},
      {" \t\r\n", ""},        {"a\vb\fc", "a\vb\fc"},  {"日 本", "日本"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimString(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qv::gotext
