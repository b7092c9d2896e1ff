/*
 * Checks path lookups by rendering each result as a short string and comparing it with the
 * expected one. Two table-driven tests share the form "path, expected text", and a third covers
 * malformed and extreme input one call at a time.
 */
#include "gotext/gjson_path.h"

#include <gtest/gtest.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "base/go_float.h"

namespace qv::gotext {
namespace {

// "kind:text" of a result: the raw JSON, the decoded string or the number.
std::string Show(const GJsonResult& r) {
  switch (r.kind) {
    case GJsonResult::Kind::kMissing:
      return "missing";
    case GJsonResult::Kind::kNull:
      return "null";
    case GJsonResult::Kind::kFalse:
      return "false";
    case GJsonResult::Kind::kTrue:
      return "true";
    case GJsonResult::Kind::kNumber:
      return absl::StrCat("num:", base::FormatFloat(r.num, 'g', -1));
    case GJsonResult::Kind::kString:
      return absl::StrCat("str:", r.str);
    case GJsonResult::Kind::kJSON:
      return absl::StrCat("json:", std::string(r.raw));
  }
  return "";
}

TEST(GJsonPathTest, WalksTheRawText) {
  const std::string doc =
      R"( {"info": {"age": 17, "height": 180}, "a.b": 1, "k\"q": 2,
           "list": [ {"nets": [1, 2.5]}, "x\u00e9", true, null, false ], "s": " sp "} )";
  const std::pair<std::string, std::string> cases[] = {
      {"info", R"(json:{"age": 17, "height": 180})"},
      {"info.age", "num:17"},
      {"a\\.b", "num:1"},
      {"k\"q", "num:2"},
      {"list.0.nets.1", "num:2.5"},
      {"list.0.nets", "json:[1, 2.5]"},
      {"list.1", "str:x\xC3\xA9"},
      {"list.2", "true"},
      {"list.3", "null"},
      {"list.4", "false"},
      {"list.#", "num:5"},
      {"list.0.nets.#", "num:2"},
      {"s", "str: sp "},
      {"in*", R"(json:{"age": 17, "height": 180})"},
      {"inf?.he*", "num:180"},
      {"list.9", "missing"},
      {"list.x", "missing"},
      {"info.age.x", "missing"},
      {"nope", "missing"},
      {"list.#.nets", "missing"},
      {"info|age", "missing"},
      {"@this", "missing"},
      {"list.#(nets)", "missing"},
      {"", "missing"},
  };
  for (const auto& [path, want] : cases) {
    // All rows share one assertion, so the trace tells which path failed.
    SCOPED_TRACE(path);
    EXPECT_EQ(Show(GJsonGet(doc, path)), want);
  }
}

TEST(GJsonPathTest, ArraysAndBrokenText) {
  EXPECT_EQ(Show(GJsonGet("[1, {\"abc\": [7, 8, 9]}]", "1.abc.2")), "num:9");
  // The outer object is never closed, so the lookup fails before any path component is tried.
  EXPECT_EQ(Show(GJsonGet("{\"a\": [1,", "a.0")), "missing");
  EXPECT_EQ(Show(GJsonGet("{\"a\": \"unterminated", "a")), "missing");
  EXPECT_EQ(Show(GJsonGet("not json", "a")), "missing");
  // With duplicate keys the first one wins.
  EXPECT_EQ(Show(GJsonGet("{\"a\": 1, \"a\": 2}", "a")), "num:1");
  // 65536 opening brackets with no closing one: the scan must reach the end and give up without
  // running out of stack.
  std::string deep(1 << 16, '[');
  EXPECT_EQ(Show(GJsonGet(deep, "0.0")), "missing");
}

TEST(GJsonPathTest, MatchesTheLibraryOnTheGeneratedTable) {
  // The document of tests/data/gen_gjson_table.go.
  const std::string doc = R"doc({"info": {"age": 17, "height": 180, "tags": ["a", "b"]}, "a.b": 1, "k\"q": 2,
 "list": [{"nets": [1, 2.5, -3e2]}, "x\u00e9\ud83d\ude00", true, null, false, {}, []],
 "s": " sp ", "esc": "line\nnext\t\"q\"", "0": "zero", "n": -0.5, "deep": {"a": {"b": {"c": [[0, [1, 2]]]}}}})doc";
  // The included rows must be written in the form that Show produces.
  const std::pair<std::string, std::string> cases[] = {
#include "gotext/testdata/gjson_cases.inc"
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Show(GJsonGet(doc, path)), want);
  }
}

}  // namespace
}  // namespace qv::gotext
