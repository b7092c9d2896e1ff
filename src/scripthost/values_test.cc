/*
 * Table tests that pin the exact text of script values, the kinds that host values turn into, and
 * the empty tag text for nil and for failed conversions. Rows compare whole strings, so a change
 * in float format, key order or JSON escaping shows up as a failure.
 */
#include "scripthost/values.h"

#include <cmath>
#include <limits>

#include "gtest/gtest.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using script::DType;
using script::Elem;

TEST(Conv2String, Texts) {
  auto map = script::NewMap();
  // Inserted as b before a, so the expected text proves that the writer sorts the keys.
  map->items["b"] = int64_t{1};
  map->items["a"] = std::string("<&>");
  struct Row {
    const char* name;
    Elem v;
    DType t;
    std::string text;  // or the error text
  };
  // Failing rows expect the error message in place of the text. For a kind that cannot be printed,
  // the message ends in the number of the kind passed in: 42 gives "unsupported data type 42".
  const Row rows[] = {
      {"nil", std::monostate{}, DType::kNil, ""},
      {"bool", true, DType::kBool, "true"},
      {"int", int64_t{-12}, DType::kInt, "-12"},
      {"small float plain", 0.000001, DType::kFloat, "0.000001"},
      {"big float plain", 1e21, DType::kFloat, "1000000000000000000000"},
      {"integral float", 1.0, DType::kFloat, "1"},
      {"str", std::string("a b"), DType::kStr, "a b"},
      {"list", script::NewList({int64_t{1}, 1.5, std::string("\xff")}), DType::kList,
       R"([1,1.5,"\ufffd"])"},
      {"map sorted and HTML-safe", map, DType::kMap, R"({"a":"\u003c\u0026\u003e","b":1})"},
      {"NaN in a list", script::NewList({std::nan("")}), DType::kList,
       "json: unsupported value: NaN"},
      {"void", std::monostate{}, DType::kVoid, "unsupported data type 1"},
      {"kind beyond the table", std::monostate{}, static_cast<DType>(42),
       "unsupported data type 42"},
      {"kind and content disagree", std::string("x"), DType::kInt, "unsupported data type 4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto s = Conv2String(r.v, r.t);
    EXPECT_EQ(s.ok() ? *s : std::string(s.status().message()), r.text);
  }
}

TEST(FromPlain, Normalisation) {
  struct Row {
    point::PlainValue v;
    std::string text;
  };
  // The uint64 maximum has all 64 bits set, which reads as -1 once it is an int. The list row
  // mixes bytes and a string to show that elements are normalised too.
  const Row rows[] = {
      {"s", "str:s"},
      {point::Bytes{"b"}, "str:b"},
      {std::numeric_limits<uint64_t>::max(), "int:-1"},
      {int64_t{3}, "int:3"},
      {2.5, "float:2.5"},
      {false, "bool:false"},
      {point::PlainValue(), "nil:"},
      {point::PlainList{point::Bytes{"x"}, "y"}, R"(list:["x","y"])"},
      {point::PlainMap{{"k", uint64_t{1}}}, R"(map:{"k":1})"},
  };
  // ValText puts the kind before the text, so 3 as an int and 3 as a float would not compare
  // equal.
  for (const Row& r : rows) EXPECT_EQ(testing::ValText(FromPlain(r.v)), r.text);
}

TEST(TagText, NilAndFailuresAreEmpty) {
  EXPECT_EQ(TagText(std::monostate{}, DType::kNil), "");
  // The same NaN list gives an error in the Conv2String table; here the error is swallowed.
  EXPECT_EQ(TagText(script::NewList({std::nan("")}), DType::kList), "");
  EXPECT_EQ(TagText(1.5, DType::kFloat), "1.5");
}

}  // namespace
}  // namespace qv::scripthost
