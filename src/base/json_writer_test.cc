/*
 * Compares the JSON text from AppendJsonString, IndentJson and JsonWriter byte for byte with
 * included tables and with literals. The writer tests chain calls on one JsonWriter and then take
 * the result from Finish. A failure inside the chain therefore shows up only there, as a status in
 * place of the document.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>

#include "base/strview.h"

namespace qv::base {
namespace {

using std::string_view_literals::operator""sv;

struct StringCase {
  std::string_view in;
  std::string_view want;
};
constexpr StringCase kStringCases[] = {
#include "base/testdata/go_json_string_cases.inc"
};

struct IndentCase {
  std::string_view in;
  std::string_view prefix;
  std::string_view indent;
  std::string_view want;
};
constexpr IndentCase kIndentCases[] = {
#include "base/testdata/go_json_indent_cases.inc"
};

constexpr std::string_view kSortedMap =
#include "base/testdata/go_json_sorted_map.inc"
    ;

TEST(JsonWriter, StringEscapingMatchesReferenceTable) {
  for (const StringCase& c : kStringCases) {
    std::string out;
    AppendJsonString(&out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriter, IndentMatchesReferenceTable) {
  for (const IndentCase& c : kIndentCases) {
    EXPECT_EQ(IndentJson(c.in, c.prefix, c.indent), c.want) << c.in;
  }
  EXPECT_EQ(IndentJson("[1] \n", "", " "), "[\n 1\n] \n") << "blanks after the value stay";
}

TEST(JsonWriter, DocumentKeepsMemberOrder) {
  JsonWriter w;
  // The two integers are the ends of their types' ranges and would lose digits if they passed
  // through a double. Float(0.1f) has to come out as 0.1, not as the widened 0.10000000149011612,
  // and -0.0 keeps its sign.
  w.BeginObject()
      .Key("z")
      .Int(std::numeric_limits<int64_t>::min())
      .Key("a")
      .Uint(std::numeric_limits<uint64_t>::max())
      .Key("list")
      .BeginArray()
      .Double(1e21)
      .Double(0.1)
      .Double(-0.0)
      .Float(0.1f)
      .Bool(true)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("<k>")
      .String("a&b")
      .Key("raw")
      .Raw(R"({"x":1})")
      .EndObject();
  const absl::StatusOr<std::string> doc = w.Finish();
  ASSERT_TRUE(doc.ok()) << doc.status();
  EXPECT_EQ(
      *doc,
      R"({"z":-9223372036854775808,"a":18446744073709551615,)"
      R"("list":[1e+21,0.1,-0,0.1,true,null,{},[]],"\u003ck\u003e":"a\u0026b","raw":{"x":1}})");
  EXPECT_EQ(w.text(), "") << "Finish empties the writer";
}

TEST(JsonWriter, SortedObjectOrdersKeysByBytes) {
  const std::unordered_map<std::string, int> m = {{"b", 1}, {"a", 2}, {"<", 3},  {"\u00e9", 4},
                                                  {"A", 5}, {"", 6},  {"aa", 7}, {"\xff", 8}};
  JsonWriter w;
  w.SortedObject(m, [](JsonWriter& jw, int v) { jw.Int(v); });
  EXPECT_EQ(w.Finish().value(), kSortedMap);

  // An empty map still has to produce a value, here as an array element; its value callback is
  // never called.
  JsonWriter nested;
  nested.BeginArray()
      .SortedObject(std::map<std::string, int>{}, [](JsonWriter&, int) {})
      .EndArray();
  EXPECT_EQ(nested.Finish().value(), "[{}]");
}

TEST(JsonWriter, NaNFailsTheDocument) {
  JsonWriter w;
  // The calls after the NaN are well formed, so the message checked below can come only from the
  // NaN.
  w.BeginObject().Key("ok").Int(1).Key("bad").Double(std::nan("")).Key("after").Int(2).EndObject();
  const absl::StatusOr<std::string> doc = w.Finish();
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(ToStd(doc.status().message()), "json: unsupported value: NaN");

  JsonWriter inf;
  inf.BeginArray().Float(std::numeric_limits<float>::infinity()).EndArray();
  EXPECT_EQ(ToStd(inf.Finish().status().message()), "json: unsupported value: +Inf");
}

TEST(JsonWriter, MisnestingIsAnError) {
  // Three ways to misnest: the wrong closing bracket, a bracket left open, and one close too many.
  JsonWriter crossed;
  crossed.BeginObject().EndArray();
  EXPECT_FALSE(crossed.Finish().ok());
  JsonWriter open;
  open.BeginArray().Int(1);
  EXPECT_FALSE(open.Finish().ok());
  JsonWriter extra;
  extra.BeginArray().EndArray().EndArray();
  EXPECT_FALSE(extra.Finish().ok());
}

}  // namespace
}  // namespace qv::base
