#include "scripthost/fn_extract_testing.h"

namespace qv::scripthost::testing {
namespace {

TEST(ExtractUrl, ParseGivesTheFiveParts) {
  const std::string parse = "put(u, url_parse(_))";
  ExpectFields({
      {parse,
       "https://192.0.2.7:8080/a%20b?q=1&q=2&x",
       {{"u", R"(str:map:{"host":"192.0.2.7:8080","params":{"q":"1,2","x":""},"path":"/a b",)"
              R"("port":"8080","scheme":"https"})"}}},
      {parse,
       "/just/a/path",
       {{"u", R"(str:map:{"host":"","params":{},"path":"/just/a/path","port":"","scheme":""})"}}},
      {parse,
       "HTTP://h/?a=1;b=2&c=3+4&d=%zz",
       {{"u",
         R"(str:map:{"host":"h","params":{"c":"3 4"},"path":"/","port":"","scheme":"http"})"}}},
      {"put(u, url_parse(nokey))\nput(after, 1)",
       "",
       {{"u", "str:void:unsupported data type 1"}, {"after", "str:int:1"}}},
  });
  EXPECT_EQ(RunExtract(parse, "%zz").run_error,
            R"(1:8: failed to parse url %zz: parse "%zz": invalid URL escape "%zz")");
  std::string secret = RunExtract(parse, "http://user:s3cret@h/%zz").run_error;
  EXPECT_EQ(secret,
            R"(1:8: failed to parse url http://user:xxxxx@h/%zz: parse "http://user:xxxxx@h/%zz": )"
            R"(invalid URL escape "%zz")");
  ExpectCheckErrors({
      {"url_parse('x')", "'x'", "expect Identifier or AttrExpr, got StringLiteral"},
      {"url_parse(a, b)", "url_parse", "func url_parse expects 1 arg"},
  });
}

TEST(ExtractUrl, DecodeInPlace) {
  ExpectFields({
      {"url_decode(_)", "a%20b+c%E4%BD%A0", {{"message", "str:a b c\xE4\xBD\xA0"}}},
      {"url_decode(nokey)\nput(after, 1)", "", {{"after", "str:int:1"}}},
  });
  Outcome bad = RunExtract("url_decode(_)\nput(after, 1)", "100%");
  EXPECT_EQ(bad.run_error, R"(1:1: invalid URL escape "%")");
  EXPECT_EQ(bad.Field("message"), "str:100%");
  EXPECT_EQ(bad.Field("after"), "absent");
  ExpectCheckErrors({
      {"url_decode()", "url_decode", "func `url_decode' expected 1 args"},
      {"url_decode(1)", "1", "expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
  });
}

TEST(ExtractXml, FirstNodeText) {
  ExpectFields({
      {"xml(_, \"/a/b\", out)", "<a><b>x<c>y</c></b></a>", {{"out", "str:xy"}}},
      {"xml(_, \"/a/@id\", out)", "<a id=\"7\"/>", {{"out", "str:7"}}},
      {"xml(_, \"/a/b/text()\", t)\nxml(_, \"/a/b\", all)",
       "<a><b>t<!--c-->u</b></a>",
       {{"t", "str:t"}, {"all", "str:tu"}}},
      {"xml(_, \"/a\", out)", "<a><![CDATA[<z>]]> &amp; w</a>", {{"out", "str:<z> & w"}}},
      {"xml(_, \"//i\", out)", "<r><i>1</i><i>2</i></r>", {{"out", "str:1"}}},
      {"xml(_, \"/a\", out)",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>",
       {{"out", "str:caf\xC3\xA9"}}},
      // 中文 in GBK (and so in GB18030), decoded by the declared charset.
      {"xml(_, \"/a/text()\", out)",
       "<?xml version=\"1.0\" encoding=\"GBK\"?><a>\xD6\xD0\xCE\xC4</a>",
       {{"out", "str:\u4e2d\u6587"}}},
      {"xml(_, \"/a/@v\", out)",
       "<?xml version='1.0' encoding='gb18030'?><a v=\"\x81\x30\x81\x30\xD6\xD0\"/>",
       {{"out", "str:\u0080\u4e2d"}}},
      // Failures leave the point alone.
      {"xml(_, \"/a\", out)", "<a><b></a>", {{"out", "absent"}}},
      {"xml(_, \"/a\", out)", "<a/><b/>", {{"out", "absent"}}},
      {"xml(_, \"/a\", out)", "text<a/>", {{"out", "absent"}}},
      {"xml(_, \"/a[\", out)", "<a/>", {{"out", "absent"}}},
      {"xml(_, \"count(/a)\", out)", "<a/>", {{"out", "absent"}}},
      {"xml(_, \"/zz\", out)", "<a/>", {{"out", "absent"}}},
      {"xml(\"<a/>\", \"/a\", out)", "<a>x</a>", {{"out", "absent"}}},
      {"xml(nokey, \"/a\", out)", "<a>x</a>", {{"out", "absent"}}},
  });
  // No DTD processing: an external entity is never fetched.
  Outcome xxe = RunExtract("xml(_, \"/a\", out)",
                           "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>[&e;]</a>");
  EXPECT_EQ(xxe.Field("out").find("root:"), std::string::npos);
  ExpectCheckErrors({
      {"xml(_, \"/a\")", "xml", "func xml expects 3 args"},
      {"p = \"/a\"\nxml(_, p, out)", "p,", "expect StringLiteral, got Identifier"},
      {"xml(1, \"/a\", out)", "1",
       "expect StringLiteral or Identifier or AttrExpr, got IntLiteral"},
      {"xml(_, \"/a\", 1)", "1)", "expect AttrExpr or Identifier or StringLiteral, got IntLiteral"},
  });
}

TEST(ExtractXml, DeepAndLargeDocuments) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  Outcome o = RunExtract("xml(_, \"//a\", out)", deep.c_str());
  EXPECT_EQ(o.run_error, "");
  EXPECT_EQ(o.Field("out"), "absent");
  std::string big = "<a>" + std::string(10 << 20, 'x') + "</a>";
  Outcome large = RunExtract("xml(_, \"/a\", out)\nput(n, len(out))", big.c_str());
  EXPECT_EQ(large.Field("n"), "str:int:" + std::to_string(10 << 20));
}

}  // namespace
}  // namespace qv::scripthost::testing
