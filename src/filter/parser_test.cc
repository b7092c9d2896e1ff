/*
 * Feeds condition texts to GetConds and checks what comes back, either the tree printed as text or
 * the error message. Two tables cover accepted and rejected inputs through the Parse helper, which
 * folds both outcomes into one string. Where printed text cannot show the grouping, a separate
 * test walks the nodes. The remaining tests cover the error record, nesting limits, pseudo-random
 * input and calls from several threads.
 */
#include "filter/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qv::filter {
namespace {

// The printed tree, or the error text.
std::string Parse(std::string_view text) {
  // A printed tree is wrapped in brackets, so an empty one still shows as "[]". A positioned error
  // starts with its line number instead, which lets a caller tell the two apart by the first
  // character.
  auto conds = GetConds(text);
  if (!conds.ok()) return std::string(conds.status().message());
  return "[" + (*conds)->String() + "]";
}

// Both members are views, which is fine here because the tables fill them from string literals
// that live as long as the program.
struct Case {
  std::string_view in, want;
};

TEST(Parser, AcceptedForms) {
  // Several rows pin number rules: 010 is read as octal 8, while 08 is no octal number and becomes
  // the float 8.000000. 9223372036854775808 is one more than an int64_t holds, so it turns into a
  // float too. An invalid pattern does not fail the parse: '(' is dropped from a match list, and
  // re('(') prints as nothing.
  const Case cases[] = {
      {"", "[]"},
      {";", "[]"},
      {";;", "[]"},
      {"{}", "[{}]"},
      {"{ a = 1 } ; { b = 2 };", "[{a = 1}; {b = 2}]"},
      {"{ , a = 1 ,, }", "[{a = 1}]"},
      {"{ a = 1, b = 2 }", "[{a = 1 and b = 2}]"},
      {"{ a in [ ] }", "[{a in []}]"},
      {"{ a in [ , 1 ] }", "[{a in [1]}]"},
      {"{ a = 08 }", "[{a = 8.000000}]"},
      {"{ a = 010 }", "[{a = 8}]"},
      {"{ a = 0x1F }", "[{a = 31}]"},
      {"{ a = -5 }", "[{a = -5}]"},
      {"{ a = +5 }", "[{a = 5}]"},
      {"{ a = 9223372036854775808 }", "[{a = 9223372036854775808.000000}]"},
      {"{ a = 1.5 }", "[{a = 1.500000}]"},
      {"{ a = inf }", "[{a = +Inf}]"},
      {"{ a = 1 / b }", "[{a = 1 / b}]"},
      {"{ host match ['web-[0-9]+', '('] }", "[{host match ['web-[0-9]+']}]"},
      {"{ f match ['a[0-9]'] }", "[{f match ['a[0-9]']}]"},
      {"{ `limit` = 1 }", "[{limit = 1}]"},
      {"{ identifier('order') = 1 }", "[{order = 1}]"},
      {"{ a = 1 and b = 2 or c = 3 }", "[{a = 1 and b = 2 or c = 3}]"},
      {"{ a = 'x', b != \"y\" }", "[{a = 'x' and b != 'y'}]"},
      {"{ a = 'it\\'s' }", "[{a = 'it's'}]"},
      {"{ a = 1 && b = 2 }", "[{a = 1 and b = 2}]"},
      {"{ f(X, y = 1) = 2 }", "[{f(X, y=1) = 2}]"},
      {"{ F(a = 1 + 2) = 1 }", "[{f(a=1 + 2) = 1}]"},
      {"{ f(a = b = 1) = 1 }", "[{f(a=b = 1) = 1}]"},
      {"{ f(a.b = 1) = 1 }", "[{f(a.b = 1) = 1}]"},
      {"{ f(,1,) = 1 }", "[{f(1) = 1}]"},
      {"{ f(a=[1,2], [3]) = 1 }", "[{f(a=[1, 2], [3]) = 1}]"},
      {"{ a.b(1).c(2).d.e(3) = 1 }", "[{a.b(1).c(2).d.e(3) = 1}]"},
      {"{ a.b.c = 1 }", "[{a.b.c = 1}]"},
      {"{ a or b in [1] }", "[{a or b in [1]}]"},
      {"{ (a = 1) or b = 2 }", "[{(a = 1) or b = 2}]"},
      {"{ (a) }", "[{(a)}]"},
      {"{ a = re('x') }", "[{a = re('x')}]"},
      {"{ a = re(`x\\d`) }", "[{a = re('x\\d')}]"},
      {"{ a = re('(') }", "[{a = }]"},
      {"{ a = nil, b = NULL, c = true, d = FALSE }", "[{a = nil and b = nil and c = true and d = false}]"},
      {"{ a in [*, nil, x.y, 'z'] }", "[{a in [*, nil, x.y, 'z']}]"},
      {"{ 1 = 1 }", "[{1 = 1}]"},
      {"{ a = `x` }", "[{a = x}]"},
      {"# leading comment\n{ a = 1 } # trailing", "[{a = 1}]"},
  };
  // EXPECT_EQ carries on after a mismatch, so the input is streamed to show which row failed.
  for (const auto& c : cases) EXPECT_EQ(Parse(c.in), c.want) << c.in;
}

TEST(Parser, PrecedenceAndAssociativity) {
  auto conds = GetConds("{ a = 1 and b = 2 or c = 3 }");
  ASSERT_TRUE(conds.ok());
  // The first index picks the braces block, the second an expression inside it. The reference
  // points into the tree owned by conds, so it must not be used once conds is assigned again
  // below.
  const auto& top = static_cast<const BinaryExpr&>(*(*conds)->Conditions[0]->conditions[0]);
  EXPECT_EQ(top.Op, OR);
  EXPECT_EQ(static_cast<const BinaryExpr&>(*top.LHS).Op, AND);

  conds = GetConds("{ a = 1 + 2 * 3 }");
  ASSERT_TRUE(conds.ok());
  const auto& eq = static_cast<const BinaryExpr&>(*(*conds)->Conditions[0]->conditions[0]);
  const auto& add = static_cast<const BinaryExpr&>(*eq.RHS);
  EXPECT_EQ(add.Op, ADD);
  EXPECT_EQ(static_cast<const BinaryExpr&>(*add.RHS).Op, MUL);

  // Power groups to the right, as 2 ^ (3 ^ 2), so the left operand is the bare 2. ReturnBool tells
  // the comparison, which yields a truth value, from the arithmetic beneath it.
  conds = GetConds("{ a = 2 ^ 3 ^ 2 }");
  ASSERT_TRUE(conds.ok());
  const auto& eq2 = static_cast<const BinaryExpr&>(*(*conds)->Conditions[0]->conditions[0]);
  const auto& pow = static_cast<const BinaryExpr&>(*eq2.RHS);
  EXPECT_EQ(pow.LHS->String(), "2");
  EXPECT_EQ(pow.RHS->String(), "3 ^ 2");
  EXPECT_FALSE(pow.ReturnBool);
  EXPECT_TRUE(eq2.ReturnBool);

  // Subtraction groups to the left, as (a - b) - c, so the left operand of the outer minus prints
  // as "a - b".
  conds = GetConds("{ a - b - c = 1 }");
  ASSERT_TRUE(conds.ok());
  const auto& eq3 = static_cast<const BinaryExpr&>(*(*conds)->Conditions[0]->conditions[0]);
  EXPECT_EQ(static_cast<const BinaryExpr&>(*eq3.LHS).LHS->String(), "a - b");
}

TEST(Parser, Errors) {
  // Columns count from 1: in "{ a = }" the closing brace is at offset 6 and is reported as 1:7.
  // Some checks report the token after the faulty part, so the zero divisor in "{ a = 1 / 0 }" is
  // reported at the brace in column 13.
  const Case cases[] = {
      {"{ a = }", "1:7 parse error: unexpected: \"}\""},
      {"a = 1", "1:1 parse error: unexpected: id \"a\""},
      {"{ a = 'x }", "1:7 parse error: unterminated quoted string"},
      {"{ a = 1 } { b = 2 }", "1:11 parse error: unexpected: \"{\""},
      {"{ a in [ 1 , ] }", "1:14 parse error: unexpected: \"]\""},
      {"{ a in [ 1 ,, 2 ] }", "1:13 parse error: unexpected: \",\""},
      {"{ a = 5m }", "1:7 parse error: unexpected: duration \"5m\""},
      {"{ a = 1 / 0 }", "1:13 parse error: division or modulo by zero"},
      {"{ a = 1 % 0.0 }", "1:15 parse error: division or modulo by zero"},
      {"{ host match [1] }", "1:16 parse error: invalid element type in CONTAIN/NOT_CONTAIN list: NumberLiteral"},
      {"{ host match [re('x')] }", "1:15 parse error: unexpected: <re>"},
      {"{ limit = 1 }", "1:3 parse error: unexpected: <limit>"},
      {"{ a }", "1:5 parse error: unexpected: \"}\""},
      {"{ -a = 1 }", "1:4 parse error: unexpected: id \"a\""},
      {"{ 1 in [1] }", "1:5 parse error: unexpected: <in>"},
      {"{ a = 1e }", "1:7 parse error: error parsing number: strconv.ParseFloat: parsing \"1e\": invalid syntax"},
      {"{ a = '\\X41' }", "1:7 parse error: error unquoting string \"'\\\\X41'\": invalid syntax"},
      {"{ a = 1 }\n{ b = }", "2:1 parse error: unexpected: \"{\""},
      {"{ a = 1 };\n{ b = }", "2:7 parse error: unexpected: \"}\""},
      {"{ a = 1 ) }", "1:10 parse error: unexpected right parenthesis ')'"},
      {"{ f(1 2) = 1 }", "1:7 parse error: unexpected: number \"2\""},
      {"{ f(1).x = 1 }", "1:10 parse error: unexpected: \"=\""},
      {"{ a. = 1 }", "1:6 parse error: unexpected: \"=\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.in), c.want) << c.in;
}

TEST(Parser, ErrorRecord) {
  ParseError err;
  auto conds = GetConds("{ a = }", &err);
  ASSERT_FALSE(conds.ok());
  ASSERT_TRUE(err.Pos.has_value());
  // Offsets in the record count from 0 and End is exclusive, so [6, 7) covers just the closing
  // brace.
  EXPECT_EQ(err.Pos->Start, 6);
  EXPECT_EQ(err.Pos->End, 7);
  EXPECT_EQ(err.Query, "{ a = }");

  // Offset 99 lies outside the five-character query, so no line and column can be worked out and a
  // fixed text takes their place.
  ParseError bad{PositionRange{99, 100}, "x", "short", 0};
  EXPECT_EQ(bad.Error(), "invalid position: parse error: x");
  const ParseError no_pos{std::nullopt, "unexpected error", "", 0};
  EXPECT_EQ(no_pos.Error(), "unexpected error");
  const ParseError at_start{PositionRange{0, 1}, "y", "q", 0};
  EXPECT_EQ(ErrorsText({bad, at_start}),
            "invalid position: parse error: x\n1:1 parse error: y");
}

// Both 5000 nested parentheses and a flat chain of 5000 additions exceed kMaxNesting. The chain
// counts because each further "+ 1" takes the tree so far as its left operand, making it one level
// deeper.
TEST(Parser, DeepNestingIsAnErrorNotACrash) {
  std::string deep = "{ a = ";
  for (int i = 0; i < 5000; ++i) deep += "(";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += ")";
  deep += " }";
  EXPECT_NE(Parse(deep).find("expression nests too deeply"), std::string::npos);

  std::string chain = "{ a = 1";
  for (int i = 0; i < 5000; ++i) chain += " + 1";
  chain += " }";
  EXPECT_NE(Parse(chain).find("expression nests too deeply"), std::string::npos);

  // A depth of 100 is well below the limit of 1000, so this text must still parse.
  std::string ok = "{ a = ";
  for (int i = 0; i < 100; ++i) ok += "(";
  ok += "1";
  for (int i = 0; i < 100; ++i) ok += ")";
  ok += " }";
  EXPECT_EQ(Parse(ok).front(), '[');
}

TEST(Parser, GarbageNeverCrashes) {
  const std::string alphabet = "{}[]()ab1.,;='\"`\\#+-*/%^<>!&|: \n\xc3\xa9inmatchre";
  // The fixed seed makes each run produce the same texts, so a failure can be reproduced.
  uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Lengths cycle from 1 to 40: round 39 gives 40 and round 40 starts again at 1.
    const int len = 1 + round % 40;
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245 + 12345;
      // The upper bits are used because the low bits of such a generator repeat after short
      // periods. Bytes are picked singly, so the two bytes of the accented letter can be split
      // into invalid UTF-8.
      text.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    ParseError err;
    auto conds = GetConds(text, &err);
    // Either outcome is accepted; what matters is that a reported position stays within the text.
    // Start may equal the size, which is the position just past the last byte.
    if (!conds.ok() && err.Pos) {
      EXPECT_GE(err.Pos->Start, 0) << text;
      EXPECT_LE(err.Pos->Start, static_cast<Pos>(text.size())) << text;
    }
  }
}

TEST(Parser, ConcurrentCalls) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can count in its own element
  // without a lock. The counts are read after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        auto conds = GetConds("{ host match ['web-[0-9]+'] and status in [500, 502] }");
        if (!conds.ok() || (*conds)->Conditions.size() != 1) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace qv::filter
