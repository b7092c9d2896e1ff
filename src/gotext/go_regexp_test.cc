/*
 * Compares compiling, splitting, replacing and matching with the results expected of Go, mostly
 * through tables. The cases lean on the points where the loops are easy to break: empty matches,
 * groups that are unset or share a name, malformed template references, and bytes that are not
 * valid UTF-8.
 */
#include "gotext/go_regexp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strview.h"

namespace qv::gotext {
namespace {

// Uses EXPECT because ASSERT can only return from a void function; a failed compile is recorded
// and gives null.
std::shared_ptr<const re2::RE2> MustCompile(const std::string& expr) {
  auto re = CompileGoRegexp(expr);
  EXPECT_TRUE(re.ok()) << re.status();
  return re.ok() ? *re : nullptr;
}

TEST(GoRegexpTest, CompileErrorsCarryGoTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"(a", "error parsing regexp: missing closing ): `(a`"},
      {"a)", "error parsing regexp: unexpected ): `a)`"},
      {"[a", "error parsing regexp: missing closing ]: `[a`"},
      {"a**", "error parsing regexp: invalid nested repetition operator: `**`"},
      {"\\C", "error parsing regexp: invalid escape sequence: `\\C`"},
      {"(?<n>a)", "error parsing regexp: invalid or unsupported Perl syntax: `(?<`"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    auto re = CompileGoRegexp(expr);
    ASSERT_FALSE(re.ok());
    EXPECT_EQ(base::ToStd(re.status().message()), want);
  }
}

TEST(GoRegexpTest, SplitFollowsGo) {
  struct Case {
    std::string expr, in;
    std::vector<std::string> all, two;
  };
  // The "x*" row tests empty matches: the one at 0 gives no leading piece and the one at 3 no
  // trailing piece. With two pieces asked for, the cut falls at 1, leaving "a" and "bc".
  const Case cases[] = {
      {",", "a,", {"a", ""}, {"a", ""}},
      {",", "", {""}, {""}},
      {" ", "a=1, b=2 c=3", {"a=1,", "b=2", "c=3"}, {"a=1,", "b=2 c=3"}},
      {"=", "a=1=2", {"a", "1", "2"}, {"a", "1=2"}},
      {"=", "novalue", {"novalue"}, {"novalue"}},
      {"x*", "abc", {"a", "b", "c"}, {"a", "bc"}},
      {"[:]{2}", "b::2", {"b", "2"}, {"b", "2"}},
      {",", "\xff,\xfe", {"\xff", "\xfe"}, {"\xff", "\xfe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr + " on " + c.in);
    auto re = MustCompile(c.expr);
    EXPECT_EQ(GoSplit(*re, c.in), c.all);
    EXPECT_EQ(GoSplit2(*re, c.in), c.two);
  }
}

TEST(GoRegexpTest, ReplaceAllExpandsTemplates) {
  struct Case {
    std::string expr, in, tmpl, want;
  };
  // "$1a" reads the name "1a", which no group has, so the match vanishes; the braces in "${1}a"
  // end the name early. In "$1****$2" the star ends it.
  const Case cases[] = {
      {"(1[0-9]{2})[0-9]{4}([0-9]{4})", "13812345678", "$1****$2", "138****5678"},
      {"(a)", "xax", "$1a", "xx"},
      {"(a)", "xax", "${1}a", "xaax"},
      {"(a)", "xax", "$$1", "x$1x"},
      {"(a)", "xax", "$", "x$x"},
      {"(a)", "xax", "${1", "x${1x"},
      {"(?P<n>a)(?P<n>b)", "ab", "[$n]", "[a]"},
      {"(?P<word>\\w+)", "hi", "<${word}>", "<hi>"},
      {"(a)|(b)", "b", "[$1]", "[]"},
      {"b*", "abc", "x", "xaxcx"},
      {"", "ab", "-", "-a-b-"},
      {"a(.*)b", "a\xffzb!", "<$1>", "<\xffz>!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr + " / " + c.tmpl);
    auto re = MustCompile(c.expr);
    EXPECT_EQ(GoReplaceAllString(*re, c.in, c.tmpl), c.want);
  }
}

TEST(GoRegexpTest, MatchesInvalidUTF8AsReplacementRunes) {
  EXPECT_TRUE(GoMatchString(*MustCompile("a(.*)b"), "a\xffzb"));
  EXPECT_TRUE(GoMatchString(*MustCompile("^[^z]*$"), "\xfe\xff"));
  EXPECT_TRUE(GoMatchString(*MustCompile(""), ""));
  // The explicit length keeps the NUL in the string, and "$" must not match before it.
  EXPECT_FALSE(GoMatchString(*MustCompile("^x$"), std::string("x\0", 2)));
  GoRegexpSubject s(
      "a\xff"
      "b");
  EXPECT_EQ(s.Text(),
            "a\xEF\xBF\xBD"
            "b");
  // Offset 4 is the "b" after the three-byte replacement, which sits at 2 in the original.
  EXPECT_EQ(s.Original(4), 2u);
}

}  // namespace
}  // namespace qv::gotext
