/*
 * Pins the verdicts and the exact failure texts of both success rules, and what genReg leaves
 * behind when an expression does not compile. Each table pairs a rule and an input with the
 * expected error, where an empty error means that the rule holds. Since the texts are compared
 * whole, any change of wording in check shows up here.
 */
#include "dialtest/success.h"

#include <string>

#include "gtest/gtest.h"

namespace qv::dialtest {
namespace {

// Takes the rule by value so that a row can pass a temporary and get it back compiled; a pattern
// that does not compile fails the test but still yields the rule.
SuccessOption Compiled(SuccessOption o) {
  EXPECT_TRUE(genReg(o).ok());
  return o;
}

TEST(SuccessOption, Check) {
  struct Case {
    const char* name;
    SuccessOption rule;
    std::string text;
    std::string error;  // "" when the rule holds
  };
  // The needle lies 5000 bytes from either end, so its row holds only if the search is not
  // anchored.
  const std::string long_text = std::string(5000, 'x') + "needle" + std::string(5000, 'y');
  // Where a row expects a condition to be skipped, that condition would fail if tried: "ok" holds
  // no zzz, and ^zzz$ does not match "good". In the last row both conditions fail and only the
  // regex text may be reported.
  const Case cases[] = {
      {"empty rule holds", {}, "anything", ""},
      {"is holds", {.Is = "ok"}, "ok", ""},
      {"is fails", {.Is = "ok"}, "no", "response body: expect to be `ok', got `no'"},
      {"is wins over contains", {.Is = "ok", .Contains = "zzz"}, "ok", ""},
      {"is is case-sensitive", {.Is = "ok"}, "OK", "response body: expect to be `ok', got `OK'"},
      {"is_not fails", {.IsNot = "bad"}, "bad", "response body: shoud not be bad"},
      {"is_not ignores the expressions", Compiled({.IsNot = "bad", .MatchRegex = "^zzz$"}), "good",
       ""},
      {"match holds in the middle", Compiled({.MatchRegex = "ne+dle"}), long_text, ""},
      {"match fails", Compiled({.MatchRegex = "^a+$"}), "abc",
       "response body: regex `^a+$` match `abc' failed"},
      {"uncompiled match is not tried", {.MatchRegex = "^a+$"}, "abc", ""},
      {"not match fails", Compiled({.NotMatchRegex = "b"}), "abc",
       "response body: regex `b' should not match `abc'"},
      {"contains fails", {.Contains = "z"}, "abc", "response body: do not contains `z', got `abc'"},
      {"not contains fails",
       {.NotContains = "b"},
       "abc",
       "response body: should not contains `b', got `abc'"},
      {"first failing condition decides", Compiled({.MatchRegex = "q", .Contains = "z"}), "abc",
       "response body: regex `q` match `abc' failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::Status s = c.rule.check(c.text, "response body");
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s;
    } else {
      EXPECT_EQ(s.message(), c.error);
    }
  }
}

TEST(SuccessOption, GenRegKeepsWhatCompiledOnFailure) {
  SuccessOption o{.MatchRegex = "a+", .NotMatchRegex = "b"};
  ASSERT_TRUE(genReg(o).ok());
  // Holding the shared pointers keeps the old expressions alive, so equal pointers later mean the
  // same object and not a reused address.
  auto old_not = o.notMatchRe;
  o.MatchRegex = "(unclosed";
  o.NotMatchRegex = "c";
  auto old_match = o.matchRe;
  EXPECT_FALSE(genReg(o).ok());
  EXPECT_EQ(o.matchRe, old_match);
  EXPECT_EQ(o.notMatchRe, old_not);  // not reached: the first failure ends genReg
  // Back-references are not RE2 syntax.
  SuccessOption br{.MatchRegex = "(a)\\1"};
  EXPECT_FALSE(genReg(br).ok());
  // Nothing had been compiled before, so the pointer is still null.
  EXPECT_EQ(br.matchRe, nullptr);
}

TEST(ValueSuccess, Check) {
  struct Case {
    std::string op;
    double target, value;
    std::string error;
  };
  // Rows with value and target both 3 mark the edge: gt and lt fail there, eq, geq and leq hold.
  const Case cases[] = {
      {"eq", 3, 3, ""},
      {"eq", 3, 2.5, "2.5 is not equal to target 3"},
      {"gt", 3, 3, "3 is less than target 3"},
      {"gt", 3, 4, ""},
      {"lt", 3, 3, "3 is greater equal than target 3"},
      {"lt", 3, 2, ""},
      {"geq", 3, 3, ""},
      {"geq", 3, 2, "2 is less equal than target 3"},
      {"leq", 3, 3, ""},
      {"leq", 0.5, 12.25, "12.25 is greater than target 0.5"},
      {"leq", 1e-05, 1e6, "1e+06 is greater than target 1e-05"},
      {"gt", 100, 1.5e6, ""},
      {"lt", 100, 1.5e6, "1.5e+06 is greater equal than target 100"},
      {"EQ", 3, 99, ""},
      {"", 3, 99, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + std::to_string(c.value));
    absl::Status s = ValueSuccess{c.op, c.target}.check(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s;
    } else {
      EXPECT_EQ(s.message(), c.error);
    }
  }
}

}  // namespace
}  // namespace qv::dialtest
