/*
 * Parses conditions whose left side is a call, hands that call to SplitFill and checks the split
 * value, the three renderings and the exact error messages. The parsed conditions own the tree, so
 * each test keeps them in a local while it uses the call or the split result.
 */
#include "filter/fill.h"

#include <gtest/gtest.h>

#include "filter/parser.h"

namespace qv::filter {
namespace {

// The call on the left of the first expression of `text`.
std::unique_ptr<WhereConditions> Parsed(std::string_view text) {
  auto conds = GetConds(text);
  EXPECT_TRUE(conds.ok()) << text;
  return conds.ok() ? std::move(*conds) : nullptr;
}

// The casts are unchecked: the text must begin with a comparison that has a call on its left, as
// in { fill(a, 42) = 1 }. The reference is valid only while conds lives.
const FuncExpr& Call(const WhereConditions& conds) {
  const auto& e = static_cast<const BinaryExpr&>(*conds.Conditions[0]->conditions[0]);
  return static_cast<const FuncExpr&>(*e.LHS);
}

TEST(Fill, SplitFillForms) {
  struct Case {
    std::string_view text, string, influxql, json;
  };
  // FILL and Linear show that case is ignored. 'x<' shows that only the JSON form escapes, and 1.5
  // that only the JSON form drops the padding zeros.
  const Case cases[] = {
      {"{ fill(a, 42) = 1 }", "<42>", "42", R"({"type":"integer", "integer_val":42})"},
      {"{ fill(a, 1.5) = 1 }", "<1.500000>", "1.500000", R"({"type":"float", "float_val":1.5})"},
      {"{ FILL(a, 'x<') = 1 }", "<x<>", "x<", R"({"type":"str", "str_val":"x\u003c"})"},
      {"{ fill(a, Linear) = 1 }", "<linear>", "linear", R"({"type":"linear"})"},
      {"{ fill(a, previous) = 1 }", "<previous>", "previous", R"({"type":"previous"})"},
      {"{ fill(a, nil) = 1 }", "<nil>", "nil", R"({"type":"nil"})"},
  };
  for (const auto& c : cases) {
    auto conds = Parsed(c.text);
    auto split = SplitFill(Call(*conds));
    ASSERT_TRUE(split.ok()) << c.text;
    ASSERT_TRUE(split->fill.has_value());
    EXPECT_EQ(split->value->String(), "a");
    EXPECT_EQ(split->fill->String(), c.string);
    EXPECT_EQ(split->fill->StringInfluxql(), c.influxql);
    EXPECT_EQ(split->fill->MarshalJSON(), c.json);
  }
}

TEST(Fill, Errors) {
  auto other = Parsed("{ max(a) = 1 }");
  auto split = SplitFill(Call(*other));
  ASSERT_TRUE(split.ok());
  EXPECT_FALSE(split->fill.has_value());
  // Compares addresses: the very same node comes back, not a copy.
  EXPECT_EQ(split->value, &Call(*other));

  auto one = Parsed("{ fill(a) = 1 }");
  EXPECT_EQ(SplitFill(Call(*one)).status().message(),
            "fill function only accept 2 parameter, left value and "
            "(Nil,NumberLiteral,StringLiteral,PREVIOUS,LINEAR)");
  // The count is right here, so the error comes from the kind: a boolean is not an accepted way to
  // fill.
  auto bad = Parsed("{ fill(a, true) = 1 }");
  EXPECT_EQ(SplitFill(Call(*bad)).status().message(),
            "unknown fill function parameter, only accept "
            "(Nil,NumberLiteral,StringLiteral,PREVIOUS,LINEAR)");
}

}  // namespace
}  // namespace qv::filter
