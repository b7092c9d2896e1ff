/*
 * Checks the encoder against exact expected text and, where python3 has tomllib, against an
 * independent parser. Doc and Leaf are records whose TomlFields functions name the keys and write
 * rules; Sample fills a Doc so that presence, omission, escaping and ordering show up in one
 * output. kSampleText is that output byte for byte, so a change to Doc, Sample or the layout has
 * to be carried over there. The remaining tests cover number forms, colliding keys and masking.
 */
#include "config/toml_writer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "config/tomllib_oracle.h"

namespace qv::config {
namespace {

struct Leaf {
  std::string Name;
  double Ratio = 0;
};
template <class V, RecordOf<Leaf> R>
void TomlFields(V& v, R& r) {
  v.Always("name", r.Name);
  v.Always("ratio", r.Ratio);
}

struct Doc {
  std::string Text;
  std::string Omitted;
  int64_t Count = 0;
  int64_t NonZero = 0;
  uint64_t Big = 0;
  bool Flag = false;
  absl::Duration Wait;
  std::optional<StringList> List, AbsentList, EmptyIfNonEmpty;
  std::optional<StringMap> Tags;
  std::optional<std::map<std::string, StringList>> Filters;
  std::optional<std::map<std::string, TomlScalar>> Any;
  std::optional<Leaf> Sub, AbsentSub;
  std::optional<std::vector<Leaf>> Entries, NoEntries;
};
template <class V, RecordOf<Doc> R>
void TomlFields(V& v, R& r) {
  v.Always("text", r.Text);
  v.IfNonEmpty("omitted", r.Omitted);
  v.Always("count", r.Count);
  v.IfNonZero("non_zero", r.NonZero);
  v.Always("big", r.Big);
  v.Always("flag", r.Flag);
  // A table declared between plain keys: the expected text still has wait, list and no_entries
  // before [sub], which shows the writer's two passes at work.
  v.Always("sub", r.Sub);
  v.Always("wait", r.Wait);
  v.Always("list", r.List);
  v.Always("absent_list", r.AbsentList);
  v.IfNonEmpty("empty_if_non_empty", r.EmptyIfNonEmpty);
  v.Always("tags", r.Tags);
  v.Always("filters", r.Filters);
  v.Always("any", r.Any);
  v.Always("absent_sub", r.AbsentSub);
  v.Always("entries", r.Entries);
  v.Always("no_entries", r.NoEntries);
}

Doc Sample() {
  Doc d;
  // The space after \x01 and \xff is needed: a hex escape takes as many hex digits as follow, so
  // \x01del would swallow the d and the e.
  d.Text = "q\"uote\\ tab\t nl\n cr\r ctl\x01 del\x7f é \xff end";
  d.Count = -7;
  // 9000000000000000000 still fits a signed 64-bit integer, the range TOML readers are expected to
  // take.
  d.Big = 18000000000000000000ull / 2;
  d.Flag = true;
  d.Wait = absl::Milliseconds(1500);
  d.List = StringList{"a", "b"};
  // Present but empty: the IfNonEmpty rule drops this list, while NoEntries below, also empty, is
  // written as [] under Always.
  d.EmptyIfNonEmpty.emplace();
  // Given out of order; the output is sorted by bytes, which puts ü after z.
  d.Tags = StringMap{{"z", "1"}, {"a.b", "2"}, {"", "3"}, {"ü", "4"}};
  d.Filters = std::map<std::string, StringList>{{"metric", {"{ host = 'x' }"}}};
  d.Any = std::map<std::string, TomlScalar>{{"i", int64_t{3}}, {"f", 0.5}, {"b", true}, {"s", "x"}};
  d.Sub = Leaf{.Name = "s", .Ratio = 2};
  d.Entries = std::vector<Leaf>{{.Name = "e1", .Ratio = 1e21}, {.Name = "e2", .Ratio = -0.25}};
  d.NoEntries.emplace();
  return d;
}

// Keys missing here are part of the check: omitted, non_zero, absent_list, empty_if_non_empty and
// absent_sub must leave no line.
constexpr char kSampleText[] =
    "text = \"q\\\"uote\\\\ tab\\t nl\\n cr\\r ctl\\u0001 del\\u007f é \xef\xbf\xbd end\"\n"
    "count = -7\n"
    "big = 9000000000000000000\n"
    "flag = true\n"
    "wait = \"1.5s\"\n"
    "list = [\"a\", \"b\"]\n"
    "no_entries = []\n"
    "\n"
    "[sub]\n"
    "  name = \"s\"\n"
    "  ratio = 2.0\n"
    "\n"
    "[tags]\n"
    "  \"\" = \"3\"\n"
    "  \"a.b\" = \"2\"\n"
    "  z = \"1\"\n"
    "  \"ü\" = \"4\"\n"
    "\n"
    "[filters]\n"
    "  metric = [\"{ host = 'x' }\"]\n"
    "\n"
    "[any]\n"
    "  b = true\n"
    "  f = 0.5\n"
    "  i = 3\n"
    "  s = \"x\"\n"
    "\n"
    "[[entries]]\n"
    "  name = \"e1\"\n"
    "  ratio = 1000000000000000000000.0\n"
    "\n"
    "[[entries]]\n"
    "  name = \"e2\"\n"
    "  ratio = -0.25\n";

TEST(TomlWriterTest, LayoutPresenceAndRules) { EXPECT_EQ(EncodeToml(Sample()), kSampleText); }

TEST(TomlWriterTest, TomllibReadsTheValuesBack) {
  if (!TomllibAvailable()) GTEST_SKIP() << "python3 with tomllib is not installed";
  TomllibResult r = ParseWithTomllib(EncodeToml(Sample()));
  ASSERT_TRUE(r.ok) << r.error;
  // The stray \xff byte comes back as U+FFFD, the one change the round trip makes to this text.
  EXPECT_EQ(r.doc["text"], "q\"uote\\ tab\t nl\n cr\r ctl\x01 del\x7f é \xef\xbf\xbd end");
  EXPECT_EQ(r.doc["tags"], (nlohmann::json{{"", "3"}, {"a.b", "2"}, {"z", "1"}, {"ü", "4"}}));
  EXPECT_EQ(r.doc["entries"][0]["ratio"], 1e21);
  EXPECT_EQ(r.doc["no_entries"], nlohmann::json::array());
  EXPECT_EQ(r.doc["any"]["i"], 3);
}

TEST(TomlWriterTest, FloatsKeepADecimalPoint) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{100, "100.0"},
               {2, "2.0"},
               {0.1, "0.1"},
               {-3.5, "-3.5"},
               {1e-7, "0.0000001"},
               {NAN, "nan"},
               {INFINITY, "inf"},
               {-INFINITY, "-inf"},
               // Where plain digits would run long, the exponent form.
               {1e21, "1000000000000000000000.0"},
               {1e31, "10000000000000000000000000000000.0"},
               {1e32, "1.0e+32"},
               {1e127, "1.0e+127"},
               {-1.5e-127, "-1.5e-127"},
               {1.7976931348623157e308, "1.7976931348623157e+308"},
               {5e-324, "5.0e-324"},
               {1.2345678901234567e-20, "1.2345678901234567e-20"}};
  for (const Case& c : cases) {
    // A Leaf encoded on its own is the root table, so its lines have neither header nor
    // indentation.
    Leaf l{.Name = "", .Ratio = c.v};
    EXPECT_EQ(EncodeToml(l), std::string("name = \"\"\nratio = ") + c.text + "\n") << c.text;
  }
}

TEST(TomlWriterTest, TableKeysThatAreTheSameOnceWrittenAreWrittenOnce) {
  Doc d;
  // \xfe sorts before \xff, so the entry with value 1 is met first and wins.
  d.Tags = StringMap{{"a\xfe", "1"}, {"a\xff", "2"}, {"b", "3"}};
  EXPECT_EQ(
      EncodeToml(d).find("[tags]\n  \"a\xef\xbf\xbd\" = \"1\"\n  b = \"3\"\n") != std::string::npos,
      true)
      << EncodeToml(d);
}

TEST(TomlWriterTest, MaskerReplacesTextByPath) {
  TomlMasker masker = [](std::string_view path, std::string_view v) -> std::optional<std::string> {
    // Both entries share the path entries.name, while the name in [sub] has the path sub.name and
    // must stay as it is.
    if (path == "entries.name" || path == "list") return "<" + std::string(v) + ">";
    return std::nullopt;
  };
  std::string text = EncodeToml(Sample(), &masker);
  EXPECT_NE(text.find("list = [\"<a>\", \"<b>\"]\n"), std::string::npos);
  EXPECT_NE(text.find("  name = \"<e1>\"\n"), std::string::npos);
  EXPECT_NE(text.find("[sub]\n  name = \"s\"\n"), std::string::npos);
}

}  // namespace
}  // namespace qv::config
