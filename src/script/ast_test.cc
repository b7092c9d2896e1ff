/*
 * Parses short script texts and compares their syntax tree nodes with expected start positions,
 * printed forms, kinds and call details. The table tests read the first statement through
 * FirstStmt, and a mismatch prints the script that caused it.
 */
#include "script/ast.h"

#include "gtest/gtest.h"
#include "script/parser.h"

namespace qv::script {
namespace {

// The first statement of a script that must parse.
class FirstStmt {
 public:
  explicit FirstStmt(std::string_view text) : r_(ParsePipeline("t.p", text)) {
    // The text after << is evaluated just when the expectation fails, so a null err is not
    // dereferenced on success.
    EXPECT_EQ(r_.err, nullptr) << r_.err->Error();
  }
  const Node* get() const { return r_.tree->stmts().at(0); }

 private:
  ParseResult r_;
};

TEST(NodeTest, StartPositions) {
  const struct {
    std::string text;
    LnColPos want;
  } cases[] = {
      {"a + b * c", {0, 1, 1}},
      {" (a)", {1, 1, 2}},
      {"\n -x", {2, 2, 2}},
      {"s[1:2]", {1, 1, 2}},
      {"  -5", {2, 1, 3}},
      {"[1]", {0, 1, 1}},
      {" {\"a\": 1}", {1, 1, 2}},
      {"a in b", {0, 1, 1}},
      {"  f(x)", {2, 1, 3}},
      {"a[1][2]", {0, 1, 1}},
      {" .[1]", {2, 1, 3}},
      {" x = 1", {1, 1, 2}},
      {"\n if x {}", {2, 2, 2}},
      {" for ;; {}", {1, 1, 2}},
      {" for k in v {}", {1, 1, 2}},
      {" for ;; { break }", {1, 1, 2}},
      {"a.b.c ", {6, 1, 7}},  // an attribute starts at the item after it
      {"!x", {0, 1, 1}},
      {"'s'", {0, 1, 1}},
      {"`q`", {0, 1, 1}},
      {"true", {0, 1, 1}},
      {"nil", {0, 1, 1}},
      {"1.5", {0, 1, 1}},
  };
  for (const auto& c : cases) {
    FirstStmt s(c.text);
    EXPECT_EQ(NodeStartPos(s.get()), c.want) << c.text;
    EXPECT_EQ(s.get()->StartPos(), c.want) << c.text;
  }
  // A null node and a default-made one both yield the invalid position.
  EXPECT_EQ(NodeStartPos(nullptr), kInvalidLnColPos);
  const Node invalid;
  EXPECT_EQ(NodeStartPos(&invalid), kInvalidLnColPos);
  EXPECT_EQ(String(&invalid), "Invalid");
}

// Printing normalizes the source: call names are lowered, strings get single quotes, block bodies
// shrink to a fixed phrase and an empty else vanishes. Parentheses and slice colons survive, so
// s[:] and s[::] stay distinct.
TEST(NodeTest, TextForms) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"CaLL(a, 'x y')", "call(a, 'x y')"},
      {"x = 1.5", "[x] = [1.500000]"},
      {"a, b = 1, 2", "[a b] = [1 2]"},
      {"x = 1.5e0", "[x] = [1.500000]"},
      {"x = inf", "[x] = [+Inf]"},
      {"x = -inf", "[x] = [-Inf]"},
      {"x = nan", "[x] = [NaN]"},
      {"x = true", "[x] = [true]"},
      {"x = nil", "[x] = [nil]"},
      {"[1, \"a\", [2]]", "[1, 'a', [2]]"},
      {"{\"a\": 1, \"b\": [2]}", "{'a': 1, 'b': [2]}"},
      {"a in b", "a in b"},
      {"a + b * -c", "a + b * -c"},
      {"!(a)", "!(a)"},
      {"a.b[0].c", "a.b[0].c"},
      {".[0]", "[0]"},
      {"a[1][2]", "a[1][2]"},
      {"s[::]", "s[::]"},
      {"s[:]", "s[:]"},
      {"s[1:2:3]", "s[1:2:3]"},
      {"s[:2:]", "s[:2:]"},
      {"if a { b } elif c { d } else { e }",
       "if a { block stmt } elif c { block stmt } else { block stmt }"},
      {"if a { b } else { }", "if a { block stmt }"},
      {"for ;; { }", "for stmt"},
      {"for x in y { }", "for in stmt"},
      {"break", "break"},
      {"continue", "continue"},
  };
  for (const auto& c : cases) {
    FirstStmt s(c.text);
    EXPECT_EQ(String(s.get()), c.want) << c.text;
  }
  ParseResult two = ParsePipeline("t.p", "a\nf(1)");
  EXPECT_EQ(String(two.tree->stmts()), "a\nf(1)");
}

TEST(NodeTest, KindsAndTypes) {
  EXPECT_EQ(String(NodeType::kInvalid), "Invalid");
  EXPECT_EQ(String(NodeType::kIntLiteral), "IntLiteral");
  EXPECT_EQ(String(NodeType::kBreakStmt), "BreakStmt");
  // A number outside the enumerators still prints: "Undefined" for a node kind, an empty string
  // for a data type.
  EXPECT_EQ(String(static_cast<NodeType>(25)), "Undefined");
  EXPECT_EQ(String(DType::kInvalid), "invalid");
  EXPECT_EQ(String(DType::kStr), "str");
  EXPECT_EQ(String(DType::kMap), "map");
  EXPECT_EQ(String(static_cast<DType>(9)), "");

  FirstStmt s("if x { y }");
  EXPECT_EQ(s.get()->Type(), NodeType::kIfelseStmt);
  EXPECT_FALSE(s.get()->IsExpr());
  FirstStmt call("f(1, n = 2)");
  const CallExpr& c = call.get()->AsCallExpr();
  EXPECT_EQ(c.Name, "f");
  ASSERT_EQ(c.Param.size(), 2u);
  EXPECT_EQ(c.Param[1]->Type(), NodeType::kAssignmentExpr);
  // In f(1, n = 2) the parentheses sit at offsets 1 and 10, hence columns 2 and 11.
  EXPECT_EQ(c.LParen, (LnColPos{1, 1, 2}));
  EXPECT_EQ(c.RParen, (LnColPos{10, 1, 11}));
  EXPECT_TRUE(call.get()->IsExpr());
}

TEST(NodeTest, WrongKindAborts) {
  FirstStmt s("x");
  // The statement runs in a child process, and the empty pattern accepts whatever it prints before
  // dying.
  EXPECT_DEATH(s.get()->AsCallExpr(), "");
}

}  // namespace
}  // namespace qv::script
