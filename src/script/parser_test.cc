/*
 * Runs script texts through ParsePipeline and compares the outcome as one string, so a table row
 * can expect either a dumped tree or a rendered error. The table tests go through RunTable and
 * Parse. The nesting and position tests call ParsePipeline directly because they look at the
 * error's fields, and the concurrency test compares Parse results across threads. In expected
 * trees `_` stands for an absent part, and in expected errors the position is line and column,
 * both counted from 1.
 */
#include "script/parser.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "script/tree_dump_testing.h"

namespace qv::script {
namespace {

// The tree as an S-expression, or the rendered error of script "t.p".
std::string Parse(std::string_view text) {
  // The error is tested first because a failed parse has no tree to dump.
  ParseResult r = ParsePipeline("t.p", text);
  if (r.err != nullptr) return r.err->Error();
  return testing::Dump(r.tree->stmts());
}

// One row: a script and the exact string Parse must give for it, tree or error.
struct Case {
  std::string text;
  std::string want;
};

// EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the streamed
// script text tells which row failed.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.want) << "script: " << c.text;
}

// Blank lines, semicolons and a comment ended by a newline give an empty list, whereas the same
// comment without its newline is an error (see SyntaxErrors). The parser does not check that an
// assignment's left side can be assigned to, so `1 = 2` gives a tree.
TEST(ParserTest, StatementLists) {
  RunTable({
      {"\n\n", ""},
      {"# only a comment\n", ""},
      {";", ""},
      {";\n\n;", ""},
      {"a", "a"},
      {"a\nb;c;;\n\nd\n", "a; b; c; d"},
      {"\n\na\n", "a"},
      {"a = 1", "(= [a] [1])"},
      {"a, b = 1, 2", "(= [a b] [1 2])"},
      {"1 = 2", "(= [1] [2])"},
      {"a =\n 1", "(= [a] [1])"},
      {"a += 1; b -= 2; c *= 3; d /= 4; e %= 5",
       "(+= [a] [1]); (-= [b] [2]); (*= [c] [3]); (/= [d] [4]); (%= [e] [5])"},
  });
}

// Braces can open a map or a block. In `if {} {}` the first pair is the condition, an empty map,
// and the second is the body; `for k in {} { }` splits the same way.
TEST(ParserTest, ControlFlow) {
  RunTable({
      {"if x { a }", "(if x {a})"},
      {"if x {\n a\n b\n} elif y {} else { c }", "(if x {a; b} elif y {} else {c})"},
      {"if {} {}", "(if {} {})"},
      {"for ;; { }", "(for _ _ _ {})"},
      {"for i = 0; i < 3; i += 1 { break; continue }",
       "(for (= [i] [0]) (< i 3) (+= [i] [1]) {break; continue})"},
      {"for ; x ; { }", "(for _ x _ {})"},
      {"for k in m { a }", "(forin k m {a})"},
      {"for k in \"abc\" { }", "(forin k \"abc\" {})"},
      {"for k in {} { }", "(forin k {} {})"},
  });
}

// Besides precedence, the rows pin how literals are formed. A sign directly before a number folds
// into it, so `- - 5` is 5, but `-(5)` stays a unary node. An integer too large for 64 bits
// becomes a float, and since the digits are read before the sign, `-9223372036854775808` is a
// float too. `010` is octal 8, while `08` is no octal number and falls back to a float. Repeated
// indexes gather in one node, whereas repeated slices nest.
TEST(ParserTest, Expressions) {
  RunTable({
      {"1 + 2 * 3 - 4", "(- (+ 1 (* 2 3)) 4)"},
      {"a || b && c", "(|| a (&& b c))"},
      {"a && b || c", "(|| (&& a b) c)"},
      {"!a in b", "(in (! a) b)"},
      {"a < b == c", "(== (< a b) c)"},
      {"a in b && c", "(&& (in a b) c)"},
      {"a == b in c", "(in (== a b) c)"},
      {"- a * b", "(* (- a) b)"},
      {"a - b - c", "(- (- a b) c)"},
      {"a / b % c", "(% (/ a b) c)"},
      {"a +\n b", "(+ a b)"},
      {"x = -1", "(= [x] [-1])"},
      {"x = - - 5", "(= [x] [5])"},
      {"x = +1.5", "(= [x] [1.5f])"},
      {"-(5)", "(- (paren 5))"},
      {"!true", "(! true)"},
      {"x = -9223372036854775808", "(= [x] [-9.22337e+18f])"},
      {"x = 010", "(= [x] [8])"},
      {"x = 08", "(= [x] [8f])"},
      {"x = 0x1F", "(= [x] [31])"},
      {"x = 1.", "(= [x] [1f])"},
      {"x = 1e3", "(= [x] [1000f])"},
      {"x = 1e-400", "(= [x] [0f])"},
      {"x = Inf", "(= [x] [inff])"},
      {"x = 9223372036854775808", "(= [x] [9.22337e+18f])"},
      {"x = 1 / (0)", "(= [x] [(/ 1 (paren 0))])"},
      {"x = 1 / y", "(= [x] [(/ 1 y)])"},
      {"x = nil; y = NULL; z = true; w = FALSE",
       "(= [x] [nil]); (= [y] [nil]); (= [z] [true]); (= [w] [false])"},
      {"s = 'a\\tb'", "(= [s] [\"a\\tb\"])"},
      {"s = \"\\u00e9\\xff\"", "(= [s] [\"\u00e9\\xff\"])"},
      {"s = '''a\nb'''", "(= [s] [\"a\\nb\"])"},
      {"s = \"\"\"\"\"\"", "(= [s] [\"\"])"},
      {"`while` = 1", "(= [while] [1])"},
      {"f()", "(call f)"},
      {"f(a, b = 1,)", "(call f a (= [b] [1]))"},
      {"f(\n a,\n b\n)", "(call f a b)"},
      {"`My fn`(1)", "(call My fn 1)"},
      {"[1,\n2\n]", "[1 2]"},
      {"[1\n, 2]", "[1 2]"},
      {"[]", "[]"},
      {"{\"a\": 1,\n\"b\": 2\n}", "{\"a\":1 \"b\":2}"},
      {"x = {}", "(= [x] [{}])"},
      {"a.b", "(. a b)"},
      {"a.b.c", "(. (. a b) c)"},
      {"a.b[0]", "(. a (index b 0))"},
      {"a[0].b", "(. (index a 0) b)"},
      {".[0].a", "(. (index _ 0) a)"},
      {".[0]", "(index _ 0)"},
      {"a[1][2]", "(index a 1 2)"},
      {"a[1:2]", "(slice a 1 2)"},
      {"a[:]", "(slice a _ _)"},
      {"a[::]", "(slice2 a _ _ _)"},
      {"a[::-1]", "(slice2 a _ _ -1)"},
      {"a[x:]", "(slice a x _)"},
      {"a[1:2][0:1]", "(slice (slice a 1 2) 0 1)"},
      {"f()[0:1]", "(slice (call f) 0 1)"},
      {"\"s\"[0:]", "(slice \"s\" 0 _)"},
      {"[1][0:]", "(slice [1] 0 _)"},
      {"(a)", "(paren a)"},
  });
}

// The position is the start of the item that could not follow, or one past the text at end of
// input: four blank characters give column 5. Long item text is cut after ten characters, counting
// the opening quote, and then gets `...`. In `f()[0]` the error falls on `]` because a call result
// can be sliced but not indexed, so a colon was still possible up to there.
TEST(ParserTest, SyntaxErrors) {
  RunTable({
      {"", "t.p:1:1: unexpected: end of input"},
      {"  \t\r", "t.p:1:5: unexpected: end of input"},
      {"# c", "t.p:1:4: unexpected: end of input"},
      {"a b", "t.p:1:3: unexpected: id \"b\""},
      {"if x\n{}", "t.p:1:5: unexpected: end of line \"\\n\""},
      {"if x {}\nelse {}", "t.p:2:1: unexpected: <else>"},
      {"for x { }", "t.p:1:7: unexpected: \"{\""},
      {"for { }", "t.p:1:8: unexpected: end of input"},
      {"a = b = 1", "t.p:1:7: unexpected: <op:'='>"},
      {"(a = 1)", "t.p:1:4: unexpected: <op:'='>"},
      {"a.b()", "t.p:1:4: unexpected: \"(\""},
      {"f(x)(y)", "t.p:1:5: unexpected: \"(\""},
      {"f()[0]", "t.p:1:6: unexpected: \"]\""},
      {"a[1][1:2]", "t.p:1:7: unexpected: \":\""},
      {"a[1:2][0]", "t.p:1:9: unexpected: \"]\""},
      {"a.1", "t.p:1:3: unexpected: number \"1\""},
      {"{\"a\": 1\n, \"b\": 2}", "t.p:2:1: unexpected: \",\""},
      {"f(a\n, b)", "t.p:2:1: unexpected: \",\""},
      {"a[1\n:2]", "t.p:2:1: unexpected: \":\""},
      {"while", "t.p:1:1: unexpected: \"while\""},
      {"x = RETURN", "t.p:1:5: unexpected: \"RETURN\""},
      {"map = 1", "t.p:1:1: unexpected: \"map\""},
      {"identifier", "t.p:1:1: unexpected: <identifier>"},
      {"x = ELSE", "t.p:1:5: unexpected: <ELSE>"},
      {"x = &&", "t.p:1:5: unexpected: <&&>"},
      {"x = 1 +", "t.p:1:8: unexpected: end of input"},
      {"x = 12345678901 12", "t.p:1:17: unexpected: number \"12\""},
      {"x \"a long string\"", "t.p:1:3: unexpected: string \"\\\"a long st\"..."},
      {"x `q`", "t.p:1:3: unexpected: \"<Item 57362>\" \"`q`\""},
  });
}

// An error about an operation is placed at the item read last, not at the operand. In `x = 1 / 0`
// followed by a newline, the zero is in column 9 but the error is in column 10, at the newline.
// Errors in a number's or string's own text point at that literal. The first error recorded
// stands: `x = 1 / 0 y` reports the division and not the stray `y`.
TEST(ParserTest, BuilderErrorsAtTheItemReadLast) {
  RunTable({
      {"x = 1 / 0\n", "t.p:1:10: division or modulo by zero"},
      {"x = 1.5 % 0.0", "t.p:1:14: division or modulo by zero"},
      {"x = 1 / 0 y", "t.p:1:11: division or modulo by zero"},
      {"x = 0x",
       "t.p:1:5: error parsing number: strconv.ParseFloat: parsing \"0x\": invalid syntax"},
      {"x = 1e",
       "t.p:1:5: error parsing number: strconv.ParseFloat: parsing \"1e\": invalid syntax"},
      {"x = 1e400",
       "t.p:1:5: error parsing number: strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {"x = 0xFFFFFFFFFFFFFFFF",
       "t.p:1:5: error parsing number: strconv.ParseFloat: parsing \"0xFFFFFFFFFFFFFFFF\": invalid "
       "syntax"},
      {"x = 0x y",
       "t.p:1:5: error parsing number: strconv.ParseFloat: parsing \"0x\": invalid syntax"},
      {"x = \"a\\X41\"", "t.p:1:5: error unquoting string \"\\\"a\\\\X41\\\"\": invalid syntax"},
      {"x = '''a\"\"\"",
       "t.p:1:5: error unquoting multiline string \"'''a\\\"\\\"\\\"\": invalid syntax"},
      {"for k in 1.5 { }", "t.p:1:16: FloatLiteral object is not iterable"},
      {"for x in 1 { }", "t.p:1:14: IntLiteral object is not iterable"},
      {"for a.b in x { }", "t.p:1:16: AttrExpr object is not identifier"},
      {"a[:\"x\"]", "t.p:1:7: invalid slice end type StringLiteral"},
      {"a[\"s\":]", "t.p:1:7: invalid slice start type StringLiteral"},
      {"a[1:2:\"x\"]", "t.p:1:10: invalid slice step type StringLiteral"},
      {"x = 0x\ny z",
       "t.p:1:5: error parsing number: strconv.ParseFloat: parsing \"0x\": invalid syntax"},
  });
}

// In `x = 1/0 )` the lexer's error is reported although the division by zero comes earlier in the
// text. Unclosed brackets are reported at the end of input, so `a = (1`, six characters long,
// gives column 7.
TEST(ParserTest, LexicalErrorsStopTheParse) {
  RunTable({
      {"a & b", "t.p:1:3: unexpected character `'&'' after `!'"},
      {"a = 1 )", "t.p:1:8: unexpected right parenthesis ')'"},
      {"x = 1/0 )", "t.p:1:10: unexpected right parenthesis ')'"},
      {"a = (1", "t.p:1:7: unclosed left parenthesis"},
      {"]", "t.p:1:1: unexpected: \"]\""},
      {"a = [1", "t.p:1:7: unclosed left bracket"},
      {"a = {", "t.p:1:6: unclosed left brace"},
      {"x = 12abc", "t.p:1:5: bad duration: \"12\""},
      {"x = @", "t.p:1:5: unexpected character: '@'"},
      {"x = \"\\q\"", "t.p:1:5: unknown escape sequence U+0071 'q'"},
  });
}

TEST(ParserTest, NestingLimit) {
  // Depth 2 with `(`, `x`, `)` gives `((x))`. An empty close makes a chain of prefix operators,
  // such as `--x`.
  auto nested = [](int depth, std::string_view open, std::string_view mid, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += mid;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // 998 parentheses must still parse and 1001 must fail; depths in between are left unpinned.
  EXPECT_EQ(ParsePipeline("t.p", nested(998, "(", "x", ")")).err, nullptr);
  const std::string deep_error = "expression nests too deeply";
  // The texts reach the limit through different constructs. The `x = 1 + 1 + 1...` row has no
  // brackets, but its left-associative sums still build a tree one level higher per operator. Only
  // the message is compared, not the position.
  for (const std::string& text : {
           nested(1001, "(", "x", ")"),
           nested(30000, "(", "x", ")"),
           nested(30000, "[", "1", "]"),
           nested(5000, "f(", "1", ")"),
           nested(5000, "{\"k\": ", "1", "}"),
           nested(30000, "-", "x", ""),
           nested(30000, "!", "x", ""),
           nested(3000, "if x { ", "a", " }"),
           nested(3000, "for ;; { ", "a", " }"),
           "x = 1" + nested(20000, " + 1", "", ""),
           nested(3000, "a[", "1", "]"),
       }) {
    ParseResult r = ParsePipeline("t.p", text);
    // ASSERT stops before the null error would be dereferenced below, and the 20-character prefix
    // keeps huge scripts out of the failure output.
    ASSERT_NE(r.err, nullptr) << text.substr(0, 20);
    EXPECT_EQ(r.err->Err, deep_error) << text.substr(0, 20);
  }
}

TEST(ParserTest, ErrorHasOnePositionInTheScript) {
  ParseResult r = ParsePipeline("main.p", "a = 1\nb c");
  ASSERT_NE(r.err, nullptr);
  ASSERT_EQ(r.err->PosChain.size(), 1u);
  EXPECT_EQ(r.err->PosChain[0], (Position{"main.p", 2, 3, 8}));
  EXPECT_EQ(r.err->Err, "unexpected: id \"c\"");
  EXPECT_EQ(r.tree, nullptr);
}

TEST(ParserTest, ConcurrentParsesAgree) {
  const std::string text =
      "a = [1, 2]\nif a[0] > 1 { f(a, b = 2) } else { g() }\nfor k in m { x += k }";
  const std::string bad = "a = 1\nb = (";
  // The expected strings are made before any thread starts, so the threads compare against a
  // single-threaded result.
  const std::string want = Parse(text), want_bad = Parse(bad);
  std::vector<std::thread> threads;
  // Each thread increments only its own element, so the counters need neither a lock nor atomics;
  // they are read after the joins.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Good and bad scripts alternate, so state left behind by a failed parse would show up in
        // the next one.
        if (Parse(text) != want || Parse(bad) != want_bad) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
  // Agreement alone would also hold for a wrong message, so the text itself is pinned too.
  EXPECT_EQ(want_bad, "t.p:2:6: unclosed left parenthesis");
}

}  // namespace
}  // namespace qv::script
