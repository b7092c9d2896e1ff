/*
 * Checks the JSON form by parsing condition text with GetConds and comparing the serialised result
 * with the exact expected string. The table goes through FirstExprJSON, which hands back the
 * status message when serialising fails, so an expected error can sit in the same column as
 * expected JSON.
 */
#include "filter/json.h"

#include <gtest/gtest.h>

#include "filter/parser.h"

namespace qv::filter {
namespace {

// The JSON of the first expression of the first condition.
std::string FirstExprJSON(std::string_view text) {
  auto conds = GetConds(text);
  EXPECT_TRUE(conds.ok()) << text;
  if (!conds.ok()) return "";
  // The text must hold at least one condition with at least one expression; "{}" would index past
  // the end here.
  auto json = ToJSON(*(*conds)->Conditions[0]->conditions[0]);
  return json.ok() ? *json : std::string(json.status().message());
}

TEST(FilterJSON, SerialisedForms) {
  struct Case {
    std::string_view cond, json;
  };
  const Case cases[] = {
      {"{ x = 2.5 }", R"j({"operator":"=","left":{"val":"x"},"right":2.500000})j"},
      {"{ x = -3 }", R"j({"operator":"=","left":{"val":"x"},"right":-3})j"},
      {"{ h match ['a<b'] }",
       R"j({"operator":"match","left":{"val":"h"},"right":["re('a\u003cb')"]})j"},
      {"{ a.b in [1, 'x', *, nil, true, false] }",
       R"j({"operator":"in","left":{"object":{"val":"a"},"attr":{"val":"b"}},)j"
       R"j("right":[1,{"val":"x"},"*",{},{"val":true},{}]})j"},
      {"{ f(x = re('y'), [1]).g() != (c) }",
       R"j({"operator":"!=","left":{"function_list":[{"name":"f","param":)j"
       R"j([{"name":"x","val":"re('y')"},[1]]},{"name":"g"}]},"right":{"paren":{"val":"c"}}})j"},
      {"{ a = inf }", "json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstExprJSON(c.cond), c.json) << c.cond;

  // Serialises the whole tree rather than one expression: the condition holding a = 1 and the
  // empty one look alike.
  auto conds = GetConds("{ a = 1 }; {}");
  ASSERT_TRUE(conds.ok());
  EXPECT_EQ(*ToJSON(**conds), "[{},{}]");
}

}  // namespace
}  // namespace qv::filter
