/*
 * Runs short scripts that read JSON and compares the fields or errors they leave behind. A row for
 * ExpectFields holds a script, the source text that `_` names, and the expected fields as
 * type:value, with "absent" for a field that was not written. A row for ExpectCheckErrors holds a
 * script, the text at the place of the error, and the message. A value stored by put reads back as
 * a string with its own type inside, so the number 1 becomes "str:int:1". RunExtract is called
 * directly where a test needs a run error or several input fields.
 */
#include "scripthost/fn_extract_testing.h"

namespace qv::scripthost::testing {
namespace {

constexpr const char* kInfo = R"({"info": {"age": 17, "height": 180}})";
constexpr const char* kItems = R"({"item": " not_space ", "item2": {"item3": [123]}})";

TEST(ExtractJson, JsonWalksPathsAndWrites) {
  // Without a third argument the path's own text names the field, as in "x.y". The second row
  // reads twice: the first call stores the object as text in x, and the second parses that text
  // again. Index -1 counts from the end, so [1, 2, 3] gives 3, and 1.9 is cut to 1, which gives 2.
  // For a repeated member the last one wins and is then trimmed, so " y " gives "y". The stray
  // byte E9 comes out as U+FFFD, the bytes EF BF BD.
  ExpectFields({
      {"json(_, info, \"x\")", kInfo, {{"x", R"(str:{"age":17,"height":180})"}}},
      {"json(_, info, \"x\")\njson(x, age, \"age\")", kInfo, {{"age", "float:17"}}},
      {"json(_, x.y)", R"({"x": {"y": "v"}})", {{"x.y", "str:v"}}},
      {"json(_, item2.item3[0], first)", kItems, {{"first", "float:123"}}},
      {"json(_, .[0].nets[-1], last)", R"([{"nets": [1, 2, 3]}])", {{"last", "float:3"}}},
      {"json(_, .[0].nets[1.9], n)", R"([{"nets": [1, 2, 3]}])", {{"n", "float:2"}}},
      {"json(_, s)", R"({"s": "  a  "})", {{"s", "str:a"}}},
      {"json(_, s, trim_space = false)", R"({"s": "  a  "})", {{"s", "str:  a  "}}},
      {"json(_, b, k, false)", R"({"b": true})", {{"k", "bool:true"}}},
      {"json(_, d, d)", R"({"d": "x", "d": " y "})", {{"d", "str:y"}}},
      {"json(_, s)", "{\"s\": \"caf\xe9\"}", {{"s", "str:caf\xEF\xBF\xBD"}}},
      // Nothing is written for null, absent members, bad paths or bad JSON.
      {"json(_, n)", R"({"n": null})", {{"n", "absent"}}},
      {"json(_, zz)", kInfo, {{"zz", "absent"}}},
      {"json(_, info.age.x)", kInfo, {{"info.age.x", "absent"}}},
      {"json(_, a[5], x)", R"({"a": [1]})", {{"x", "absent"}}},
      {"json(_, a[0], x)", R"({"a": {"0": 1}})", {{"x", "absent"}}},
      {"json(_, a, x)", R"({"a": 1} trailing)", {{"x", "absent"}}},
      {"json(nokey, a, x)", nullptr, {{"x", "absent"}}},
  });
}

TEST(ExtractJson, DeleteAfterExtractRewritesTheSource) {
  ExpectFields({
      {"json(_, item2.item3, item, delete_after_extract = true)",
       kItems,
       {{"item", "str:[123]"}, {"message", R"(str:{"item":" not_space ","item2":{}})"}}},
      {"json(_, n, x, true, true)",
       R"({"n": null, "a": "<&>"})",
       {{"x", "absent"}, {"message", R"(str:{"n": null, "a": "<&>"})"}}},
      {"json(_, a, x, true, true)",
       R"({"a": 1, "b": "<&>"})",
       {{"x", "float:1"}, {"message", R"(str:{"b":"\u003c\u0026\u003e"})"}}},
  });
}

TEST(ExtractJson, JsonCheckErrors) {
  // Deletion is refused when the path ends in an index, and the error points at the `true` that
  // asked for it, not at the path.
  ExpectCheckErrors({
      {"json(_, item2.item3[0], item, delete_after_extract = true)", "true",
       "does not support deleting elements in the list"},
      {"json(_, \"x\")", "\"x\"", "expect AttrExpr, IndexExpr or Identifier, got StringLiteral"},
      {"json(_, a, 1)", "1", "expect AttrExpr or Identifier, got IntLiteral"},
      {"json(_, a, b, 1)", "1", "expect BoolLiteral, got IntLiteral"},
      {"json(_, a, b, true, 'x')", "'x'", "expect BoolLiteral, got StringLiteral"},
      {"json(1, a)", "1", "expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {"json(_)", "json", "parameter json_path is required"},
  });
  // A path that ends in a member may be removed.
  EXPECT_EQ(
      RunExtract("json(_, item2.item3, item, delete_after_extract = true)", kItems).compile_error,
      "");
}

TEST(ExtractJson, GjsonKeepsObjectsAsWritten) {
  const char* doc = R"({"info": {"age": 17,  "height": 180}, "list": [1, "a\u00e9", true]})";
  ExpectFields({
      {"gjson(_, \"info\", \"x\")", doc, {{"x", R"(str:{"age": 17,  "height": 180})"}}},
      {"gjson(_, \"info.age\")", doc, {{"info.age", "float:17"}}},
      {"p = \"list.1\"\nk = \"out\"\ngjson(_, p, k)", doc, {{"out", "str:a\xC3\xA9"}}},
      {"gjson(_, \"list.2\", key_name = \"b\")", doc, {{"b", "bool:true"}}},
      {"gjson(_, \"list\", \"l\")", doc, {{"l", R"(str:[1, "a\u00e9", true])"}}},
      {"gjson(_, \"nope\", \"n\")", doc, {{"n", "absent"}}},
  });
  ExpectCheckErrors({
      {"gjson(_, 1)", "1", "expect AttrExpr, IndexExpr or Identifier, got IntLiteral"},
      {"gjson(_, \"a\", 1)", "1", "expect AttrExpr or Identifier, got IntLiteral"},
      {"gjson(_, \"a\", newkey = \"b\")", "gjson", "argument newkey does not exist"},
  });
  EXPECT_EQ(RunExtract("p = 1\ngjson(_, p)", "{}").run_error,
            "2:10: param data type expect string");
}

TEST(ExtractJson, LoadValidAndJsonAll) {
  // Malformed text makes load_json return nil without stopping the script, which the later
  // put(after, 1) proves. A JSON null also gives nil, so valid_json is what tells the two apart.
  // valid_json answers false for a number or nil instead of failing, and it allows spaces around
  // the document. The spelling vaild_json is a working name that scripts can call.
  ExpectFields({
      {"put(v, load_json(\"[1, 2]\"))", "", {{"v", "str:list:[1,2]"}}},
      {"x = load_json(\"[1, 2]\")\nput(t, value_type(x[0]))", "", {{"t", "str:str:float"}}},
      {"put(v, load_json(_))",
       R"({"a": {"b": [true, null]}})",
       {{"v", R"(str:map:{"a":{"b":[true,null]}})"}}},
      {"put(v, load_json(\"null\"))\nput(after, 1)",
       "",
       {{"v", "str:nil:"}, {"after", "str:int:1"}}},
      {"put(v, load_json(\"{bad\"))\nput(after, 1)",
       "",
       {{"v", "str:nil:"}, {"after", "str:int:1"}}},
      {"put(a, valid_json(\"null\"))\nput(b, valid_json(\"[1, 2, 3]\"))\n"
       "put(c, valid_json(\"x[1]\"))\nput(d, valid_json(1))\nput(e, vaild_json(\" {} \"))\n"
       "put(f, valid_json(nil))",
       "",
       {{"a", "str:bool:true"},
        {"b", "str:bool:true"},
        {"c", "str:bool:false"},
        {"d", "str:bool:false"},
        {"e", "str:bool:true"},
        {"f", "str:bool:false"}}},
      // Go's json.Valid: invalid UTF-8 inside a string is accepted.
      {"put(v, valid_json(_))", "\"\xff\"", {{"v", "str:bool:true"}}},
      {"json_all(1, 2, 3)\nput(after, 1)", "", {{"after", "str:int:1"}}},
  });
  ExpectCheckErrors({
      {"load_json()", "load_json", "func load_json expects 1 arg"},
      {"valid_json(1, 2)", "valid_json", "func valid_json expects 1 arg"},
  });
  // A number literal passes the check and fails at run time, at column 11, where the argument
  // stands.
  EXPECT_EQ(RunExtract("load_json(1)", "").run_error, "1:11: param data type expect string");
}

TEST(ExtractJson, ValueBuiltins) {
  // len counts bytes, so two Chinese characters of three bytes each give 6, and a number gives 0.
  // append adds a list as one element, so [1] and [2, 3] make [1,[2,3]], and it leaves its first
  // argument unchanged. Appending to a string or an unknown name gives nil, whose type is the
  // empty string. delete reaches through indexes, -1 being the last element, and a missing member
  // or variable changes nothing.
  ExpectFields({
      {"put(a, value_type(nil))\nput(b, value_type(1.5))\nput(c, value_type(val = {}))\n"
       "put(d, value_type(load_json(1)))",
       "",
       {{"a", "str:str:"}, {"b", "str:str:float"}, {"c", "str:str:map"}, {"d", "str:str:"}}},
      {"put(a, len(\"abc\"))\nput(b, len(\"\xe4\xb8\xad\xe6\x96\x87\"))\nput(c, len(1))\n"
       "put(d, len([1, 2]))\nput(e, len({\"a\": 1}))",
       "",
       {{"a", "str:int:3"},
        {"b", "str:int:6"},
        {"c", "str:int:0"},
        {"d", "str:int:2"},
        {"e", "str:int:1"}}},
      {"a = [1]\nb = [2, 3]\nc = append(a, b)\nd = append(a, 4)\n"
       "put(c, c)\nput(d, d)\nput(a, a)",
       "",
       {{"c", "str:list:[1,[2,3]]"}, {"d", "str:list:[1,4]"}, {"a", "str:list:[1]"}}},
      {"s = \"x\"\nput(r, value_type(append(s, 1)))\nput(m, value_type(append(nokey, 1)))",
       "",
       {{"r", "str:str:"}, {"m", "str:str:"}}},
      {"j_map = load_json(_)\ndelete(j_map[\"b\"][-1], \"c\")\ndelete(j_map, \"a\")\n"
       "delete(j_map[\"zz\"], \"e\")\ndelete(nokey, \"e\")\nput(m, j_map)",
       R"({"a": "b", "b": [0, {"c": "d"}], "e": 1})",
       {{"m", R"(str:map:{"b":[0,{}],"e":1})"}}},
  });
  ExpectCheckErrors({
      {"len()", "len", "func len expected 1"},
      {"append(1, 2)", "1", "the first param expects Identifier, got IntLiteral"},
      {"append(a)", "append", "func append expects 2 args"},
      {"delete(\"m\", \"a\")", "\"m\"",
       "param key expect IndexExpr or Identifier, got StringLiteral"},
      {"delete(m, a)", "a)", "param key expect StringLiteral, got Identifier"},
  });
}

TEST(ExtractJson, HostileDocuments) {
  // A hundred thousand open brackets would exhaust the stack of a reader that recursed once per
  // level. The document is also unfinished, so each call must report failure in its own quiet way:
  // no field, nil or false.
  std::string deep(100000, '[');
  std::string big(10 << 20, 'x');
  std::string long_doc = "{\"k\": \"" + big + "\"}";
  point::PlainMap fields = {{"deep", deep}, {"long", long_doc}};
  Outcome o = RunExtract(
      "json(deep, a, x)\nput(d, load_json(deep))\nput(v, valid_json(deep))\n"
      "gjson(deep, \"0.0.0\", \"g\")\njson(long, k, k)\nput(n, len(k))",
      "", fields);
  // The field checks below mean nothing if the script did not compile, so the test stops here in
  // that case.
  ASSERT_EQ(o.compile_error, "");
  EXPECT_EQ(o.run_error, "");
  EXPECT_EQ(o.Field("x"), "absent");
  EXPECT_EQ(o.Field("d"), "str:nil:");
  EXPECT_EQ(o.Field("v"), "str:bool:false");
  EXPECT_EQ(o.Field("g"), "absent");
  // The 10 MiB string must come through whole: len counts bytes, so n is 10485760.
  EXPECT_EQ(o.Field("n"), "str:int:" + std::to_string(big.size()));
}

}  // namespace
}  // namespace qv::scripthost::testing
