/*
 * Runs scripts that take text apart with regular expressions, through grok, kv_split, match and
 * replace, and compares the fields, results and errors. Rows have the shape script, source text,
 * expected fields, or script, error place, message. Wrapping a call in put(ok, ...) makes its
 * boolean result visible as a field. The later tests feed long lines, growing replacements and NUL
 * bytes to show that time, size and content stay under control.
 */
#include "absl/strings/match.h"
#include "scripthost/fn_extract_testing.h"

namespace qv::scripthost::testing {
namespace {

// The two raw strings join into one line. The quotes around the last part belong to the text, so
// the agent field below includes them.
constexpr const char* kAccessLine =
    R"x(127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /apache_pb.gif HTTP/1.0" 200 2326 )x"
    R"x("http://www.example.com/start.html" "Mozilla/4.08 [en] (Win98; I ;Nav)")x";

TEST(ExtractGrok, CapturesTypesAndScopes) {
  // A pattern may use others that were added before it, so "time" comes last. %{name:field:type}
  // stores the match of a pattern in a field and converts it: from 21:13:14.123 the hour stays the
  // string 21, the minute becomes the integer 13, and _second takes 14 and then .123 for the float
  // 14.123.
  const std::string typed =
      "add_pattern(\"_second\", \"(?:(?:[0-5]?[0-9]|60)(?:[:.,][0-9]+)?)\")\n"
      "add_pattern(\"_minute\", \"(?:[0-5][0-9])\")\n"
      "add_pattern(\"_hour\", \"(?:2[0123]|[01]?[0-9])\")\n"
      "add_pattern(\"time\", \"([^0-9]?)%{_hour:hour:string}:%{_minute:minute:int}"
      "(?::%{_second:second:float})([^0-9]?)\")\n"
      "put(ok, grok(_, \"%{DATE_US:date} %{time}\"))";
  // Captures are trimmed unless the third argument is false, and trimming comes before conversion,
  // so " 7 " becomes the integer 7. A nil variable is matched as empty text, while an unknown name
  // makes grok return false. When the text does not match, no field is written. If two groups
  // share a name, the field takes its text from the one that took part in the match, here the
  // second.
  ExpectFields({
      {typed,
       "12/01/2021 21:13:14.123",
       {{"date", "str:12/01/2021"},
        {"hour", "str:21"},
        {"minute", "int:13"},
        {"second", "float:14.123"},
        {"ok", "str:bool:true"}}},
      {"put(ok, grok(_, \"%{COMBINEDAPACHELOG}\"))",
       kAccessLine,
       {{"ok", "str:bool:true"},
        {"clientip", "str:127.0.0.1"},
        {"auth", "str:frank"},
        {"verb", "str:GET"},
        {"response", "str:200"},
        {"agent", "str:\"Mozilla/4.08 [en] (Win98; I ;Nav)\""}}},
      // Shadowing lasts for the block only.
      {"add_pattern(\"p\", \"a\")\nif true {\n  add_pattern(\"p\", \"b\")\n  grok(_, "
       "\"%{p:in}\")\n}\n"
       "grok(_, \"%{p:out}\")",
       "ab",
       {{"in", "str:b"}, {"out", "str:a"}}},
      {"x = nil\nput(ok, grok(x, \"^(?P<e>)$\"))", "", {{"ok", "str:bool:true"}, {"e", "str:"}}},
      {"grok(_, \"^(?P<a>[^,]*),\")", " x ,y", {{"a", "str:x"}}},
      {"grok(_, \"^(?P<a>[^,]*),\", false)", " x ,y", {{"a", "str: x "}}},
      {"add_pattern(\"padded\", \" *[0-9]+ *\")\ngrok(_, \"^%{padded:n:int},\", true)",
       " 7 ,",
       {{"n", "int:7"}}},
      {"grok(_, \"^%{NUMBER:n:int}$\")", "x", {{"n", "absent"}}},
      {"put(ok, grok(_, \"x\"))", "x", {{"ok", "str:bool:true"}}},
      {"put(ok, grok(_, \"^y$\"))\nput(gone, grok(nokey, \"x\"))",
       "x",
       {{"ok", "str:bool:false"}, {"gone", "str:bool:false"}}},
      // Stray bytes that are not UTF-8 are captured as they are.
      {"grok(_, \"%{WORD:w} %{GREEDYDATA:rest}\")", "hi caf\xe9 ok", {{"rest", "str:caf\xe9 ok"}}},
      {"grok(_, \"(?P<a>x)|(?P<a>y)\")", "y", {{"a", "str:y"}}},
  });
  // Pattern names are resolved during the check, in script order and block by block. A pattern
  // added later, or inside a block that has ended, is therefore unknown. The place "p)" has a
  // bracket because a bare p also occurs in the first line of that script.
  ExpectCheckErrors({
      {"grok(_, \"%{later:x}\")\nadd_pattern(\"later\", \"x\")", "grok",
       "no pattern foud for %{later}"},
      {"if true {\n  add_pattern(\"p\", \"a\")\n}\ngrok(_, \"%{p:x}\")", "grok",
       "no pattern foud for %{p}"},
      {"grok(_)", "grok", "func grok expected 2 or 3 args"},
      {"grok(_, \"x\", 1)", "1", "param key expect BoolLiteral, got `IntLiteral'"},
      {"grok(1, \"x\")", "1", "expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {"p = \"x\"\ngrok(_, p)", "p)", "expect StringLiteral, got Identifier"},
      {"grok(_, \"(\")", "grok", "error parsing regexp: missing closing ): `(`"},
      {"add_pattern(\"a\")", "add_pattern", "func add_pattern expected 2 args"},
      {"add_pattern(a, \"x\")", "add_pattern", "expect StringLiteral, got Identifier"},
      {"add_pattern(\"a\", b)", "b", "expect StringLiteral, got Identifier"},
      {"add_pattern(\"a\", \"%{nope}\")", "add_pattern", "no pattern foud for %{nope}"},
  });
}

TEST(ExtractKVSplit, PairsFollowTheSeparators) {
  // Splitting "a::1,+b::2+c::3" at each plus gives the pieces "a::1,", "b::2" and "c::3". Trimming
  // the letter a from the keys leaves the first one empty, so that pair is dropped, and the other
  // two get the prefix.
  const std::string plus =
      "kv_split(_, field_split_pattern = \"\\\\+\", value_split_pattern = \"[:]{2}\", "
      "trim_key = \"a\", prefix = \"with_prefix_\", include_keys = [\"a\", \"b\", \"c\"])";
  // The default separators are a space and "=", so the piece "a=1," gives the value "1,", which
  // trim_value can shorten to "1". Without include_keys nothing is written and the result is
  // false. In the row with keys, the number 1 is no usable key, the piece "c" has no separator,
  // and the later a=4 replaces the value "1=2".
  ExpectFields({
      {"put(ok, kv_split(_))", "a=1, b=2 c=3", {{"ok", "str:bool:false"}, {"a", "absent"}}},
      {"put(ok, kv_split(_, include_keys = [\"a\", \"c\", \"b\"]))",
       "a=1, b=2 c=3",
       {{"ok", "str:bool:true"}, {"a", "str:1,"}, {"b", "str:2"}, {"c", "str:3"}}},
      {"kv_split(_, trim_value = \",\", include_keys = [\"a\", \"c\", \"b\"])",
       "a=1, b=2 c=3",
       {{"a", "str:1"}}},
      {plus,
       "a::1,+b::2+c::3",
       {{"with_prefix_b", "str:2"}, {"with_prefix_c", "str:3"}, {"with_prefix_a", "absent"}}},
      {"keys = [\"a\", 1]\nkv_split(_, include_keys = keys)",
       "a=1=2 b=3 a=4 c",
       {{"a", "str:4"}, {"b", "absent"}}},
      {"kv_split(_, include_keys = [\"a\"])", "a=1=2", {{"a", "str:1=2"}}},
      {"put(ok, kv_split(_, include_keys = [\"a\"]))", "", {{"ok", "str:bool:false"}}},
      {"put(ok, kv_split(nokey, include_keys = [\"a\"]))", "", {{"ok", "str:bool:false"}}},
  });
  // Wrong argument types are reported at the function name, but a pattern that does not compile is
  // reported at the pattern itself.
  ExpectCheckErrors({
      {"kv_split()", "kv_split", "parameter key is required"},
      {"kv_split(_, 1)", "kv_split",
       "param field_split_pattern expect StringLiteral, got IntLiteral"},
      {"kv_split(_, \" \", 1)", "kv_split",
       "param value_split_pattern expect StringLiteral, got IntLiteral"},
      {"kv_split(_, \"(\")", "\"(\"", "error parsing regexp: missing closing ): `(`"},
      {"kv_split(_, trim_key = 1)", "kv_split",
       "param trim_key expect StringLiteral, got IntLiteral"},
      {"kv_split(_, trim_value = 1)", "kv_split",
       "param trim_value expect StringLiteral, got IntLiteral"},
      {"kv_split(_, include_keys = \"a\")", "kv_split",
       "param include_keys expect ListInitExpr or Identifier, got StringLiteral"},
      {"kv_split(_, prefix = 1)", "kv_split", "param prefix expect StringLiteral, got IntLiteral"},
  });
}

TEST(ExtractRegexp, MatchAndReplace) {
  // The number 13812345678 splits into 138, 1234 and 5678, and the middle part becomes stars.
  // `$1a` means a group named "1a", which does not exist and gives nothing, while `${1}a` gives
  // "aa" and `$$` a dollar sign. With two groups named n, `$n` takes the first. In the last row
  // replace writes a field, so the variable x still holds 12.
  ExpectFields({
      {"put(a, match(\"x*\", \"\"))\nput(b, match(\"^\\\\d+$\", _))\nput(c, match(\"z\", nokey))\n"
       "put(e, match(\"b\", len(1)))",
       "123",
       {{"a", "str:bool:true"},
        {"b", "str:bool:true"},
        {"c", "str:bool:false"},
        {"e", "str:bool:false"}}},
      {"replace(_, \"(1[0-9]{2})[0-9]{4}([0-9]{4})\", \"$1****$2\")",
       "13812345678",
       {{"message", "str:138****5678"}}},
      {"replace(_, \"(a)\", \"$1a|${1}a|$$\")", "xax", {{"message", "str:x|aa|$x"}}},
      {"replace(_, \"(?P<n>a)(?P<n>b)\", \"[$n]\")", "ab", {{"message", "str:[a]"}}},
      {"replace(n, \"1\", \"one\")", nullptr, {{"n", "absent"}}},
      {"x = 12\nreplace(x, \"1\", \"one\")\nput(x, x)", "", {{"x", "str:int:12"}}},
  });
  // The literal is cut in two because b is a hex digit and would otherwise be read as part of
  // \xff. The dot must match that stray byte as one character.
  Outcome bytes = RunExtract("put(d, match(\"^a.b$\", raw))", "",
                             {{"raw",
                               "a\xff"
                               "b"}});
  EXPECT_EQ(bytes.Field("d"), "str:bool:true");
  // An integer field is turned into the text "12" first, and the result "one2" is stored as a
  // string.
  Outcome numeric = RunExtract("replace(n, \"1\", \"one\")", "", {{"n", int64_t{12}}});
  EXPECT_EQ(numeric.Field("n"), "str:one2");
  ExpectCheckErrors({
      {"match(\"x\")", "match", "func match expects 2 args"},
      {"match(p, \"x\")", "p", "expect StringLiteral, got Identifier"},
      {"match(\"(\", \"x\")", "\"(\"",
       "func match: regexp compile failed: error parsing regexp: missing closing ): `(`"},
      {"match(\"x\", 1)", "1", "expect StringLiteral, Identifier or AttrExpr, got IntLiteral"},
      {"replace(_, \"x\")", "replace", "func replace expects 3 args"},
      {"replace(_, r, \"x\")", "r,", "expect StringLiteral, got Identifier"},
      {"replace(_, \"(\", \"x\")", "\"(\"",
       "regular expression ( parse err: error parsing regexp: missing closing ): `(`"},
      {"replace(_, \"x\", y)", "y", "expect StringLiteral, got Identifier"},
  });
}

TEST(ExtractRegexp, CatastrophicLookingPatternsStayLinear) {
  // About a million letters. An engine that backtracks could need exponential time for these
  // nested repeats, while RE2 stays linear in the length of the text.
  std::string line(1 << 20, 'a');
  Outcome o = RunExtract(
      "put(m, match(\"^(a+)+$\", _))\nput(k, match(\"(a|aa)*b\", _))\n"
      "grok(_, \"^(?P<x>(a*)*)c\")\nreplace(_, \"(a*)*\", \"\")",
      line.c_str());
  EXPECT_EQ(o.run_error, "");
  EXPECT_EQ(o.Field("m"), "str:bool:true");
  EXPECT_EQ(o.Field("k"), "str:bool:false");
  EXPECT_EQ(o.Field("x"), "absent");
  EXPECT_EQ(o.Field("message"), "str:");
}

// A replacement that would pass the string bound, in one call or by growing
// call after call, is a run error and leaves the text as it was.
TEST(ExtractRegexp, ReplaceStopsAtTheStringBound) {
  // One call would make 4096 times 16384 bytes, which is 64 MiB against a bound of 32 MiB. In the
  // loop each pass multiplies the length by 16: 65536, 1048576, 16777216, and the fourth pass
  // would go over.
  const std::string line(4096, 'a');
  const std::string sixteen_k(16384, 'b');
  for (const std::string& script :
       {"replace(_, \"a\", \"" + sixteen_k + "\")",
        std::string("for i = 0; i < 40; i += 1 { replace(_, \"a\", \"aaaaaaaaaaaaaaaa\") }")}) {
    SCOPED_TRACE(script.substr(0, 40));
    Outcome o = RunExtract(script, line.c_str());
    EXPECT_TRUE(absl::EndsWith(o.run_error, ": string too long")) << o.run_error;
    // The extra 4 bytes are the "str:" that Field puts before the text.
    EXPECT_LE(o.Field("message").size(), (32u << 20) + 4);
  }
}

TEST(ExtractRegexp, NulBytesAreOrdinaryBytes) {
  // The length is given because a plain C string would end at the NUL.
  const std::string nul("a=1\0b=2", 7);
  Outcome o = RunExtract(
      "kv_split(nul, include_keys = [\"a\"])\nput(m, match(\"1.b\", nul))\n"
      "grok(nul, \"^a=(?P<g>.*)$\")\njson(nul, a, j)\nxml(nul, \"/a\", x)\nurl_parse(nul)",
      "", {{"nul", nul}});
  EXPECT_EQ(o.compile_error, "");
  // There is no space in the text, so it is one piece, split at its first "=". The value keeps the
  // NUL and the second "=".
  EXPECT_EQ(o.Field("a"), "str:" + std::string("1\0b=2", 5));
  EXPECT_EQ(o.Field("m"), "str:bool:true");
  EXPECT_EQ(o.Field("g"), "str:" + std::string("1\0b=2", 5));
  EXPECT_EQ(o.Field("j"), "absent");
  EXPECT_EQ(o.Field("x"), "absent");
  // url_parse is the last statement because its run error ends the script, after the other results
  // are stored. The message holds the text twice: once raw, with the NUL byte, and once quoted,
  // with \x00.
  EXPECT_EQ(o.run_error, "6:1: failed to parse url " + nul +
                             R"(: parse "a=1\x00b=2": net/url: invalid control character in URL)");
}

}  // namespace
}  // namespace qv::scripthost::testing
