/*
 * Checks the registry from two sides: small registries filled by hand show what adding, aliasing
 * and documenting a built-in does, and the default registry is compared with the list of library
 * names. Nop supplies do-nothing declarations that a test adjusts before adding them. The
 * hand-made registries are local to their tests, while the default one is shared and only read.
 * The golden test compares rendered pages with JSON files on disk, which an environment variable
 * can regenerate.
 */
#include "scripthost/registry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "scripthost/test_builtins.h"

namespace qv::scripthost {
namespace {

// A file that can't be opened gives an empty string, which the golden comparison rejects because
// its expected text ends in a newline. Binary mode keeps line endings as stored.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Leaves documented at its default of true, so a test that wants no pages must clear it. The
// prototypes are built from b.name because name has been moved from by then.
Builtin Nop(std::string name, std::vector<std::string> cats) {
  Builtin b;
  b.name = std::move(name);
  b.check = [](script::Task&, script::CallExpr&) -> ErrPtr { return nullptr; };
  b.call = [](script::Task&, const script::CallExpr&) -> ErrPtr { return nullptr; };
  b.zh = {"fn " + b.name + "(key: str)", "说明", "", ""};
  b.en = {"fn " + b.name + "(key: str)", "Description.", "", ""};
  b.categories = std::move(cats);
  return b;
}

TEST(Registry, OneDeclarationFillsEveryTable) {
  Registry r;
  ASSERT_TRUE(r.Add(Nop("url_parse", {"Network", "Encode/Decode"})).ok());
  ASSERT_TRUE(r.Add(Nop("valid_json", {"JSON"})).ok());
  ASSERT_TRUE(r.AddAlias("vaild_json", "valid_json").ok());
  Builtin hidden = Nop("json_all", {});
  hidden.documented = false;
  ASSERT_TRUE(r.Add(hidden).ok());

  // The refused declarations come after the good ones, so the table comparison below also shows
  // that neither x nor y left an entry behind.
  EXPECT_EQ(r.Add(Nop("url_parse", {})).message(), "built-in registered twice: url_parse");
  EXPECT_EQ(r.Add(Nop("x", {"Nope"})).message(), "unknown documentation category: Nope");
  EXPECT_FALSE(r.AddAlias("y", "absent").ok());

  std::set<std::string> calls, checks;
  for (const auto& [k, v] : *r.CallTable()) calls.insert(k);
  for (const auto& [k, v] : *r.CheckTable()) checks.insert(k);
  EXPECT_EQ(calls, checks);
  EXPECT_EQ(calls, (std::set<std::string>{"json_all", "url_parse", "vaild_json", "valid_json"}));

  const auto& en = r.Docs(kLangEN);
  // Four callable names but two pages: json_all was added with documented = false, and vaild_json
  // is an alias.
  EXPECT_EQ(en.size(), 2u);
  EXPECT_EQ(en.count("json_all()"), 0u);
  EXPECT_EQ(en.count("vaild_json()"), 0u);
  EXPECT_EQ(en.at("url_parse()")->FnCategory.at("en-US"),
            (std::vector<std::string>{"Network", "Encode/Decode"}));
  EXPECT_EQ(r.Docs(kLangZH).at("url_parse()")->FnCategory.at("zh-CN"),
            (std::vector<std::string>{"网络", "编解码"}));
  EXPECT_TRUE(r.Docs("fr").empty());
}

TEST(Registry, AliasBehavesAlike) {
  Registry r;
  Builtin b = Nop("valid_json", {"JSON"});
  b.check = [](script::Task& t, script::CallExpr& c) -> ErrPtr {
    return c.Param.size() == 1 ? nullptr : ErrAtName(t, c, "invalid arg");
  };
  ASSERT_TRUE(r.Add(b).ok());
  ASSERT_TRUE(r.AddAlias("vaild_json", "valid_json").ok());
  // These two calls have no argument, so the shared check refuses both at the call's name, column
  // 1; the third has one argument and compiles.
  EXPECT_EQ(testing::CompileWith(r, "valid_json()").error, "1:1: invalid arg");
  EXPECT_EQ(testing::CompileWith(r, "vaild_json()").error, "1:1: invalid arg");
  EXPECT_EQ(testing::CompileWith(r, "vaild_json(1)").error, "");
}

TEST(Registry, DocPageMatchesGolden) {
  Registry r;
  Builtin b = Nop("url_decode", {"Encode/Decode", "Network"});
  b.en = {"fn url_decode(key: str)", "Decodes the URL-encoded text of a key.",
          "- `key`: the key to decode", "url_decode(url)"};
  b.zh = {"fn url_decode(key: str)", "将 key 中已编码的 URL 解码。", "- `key`: 待解码的 key",
          "url_decode(url)"};
  ASSERT_TRUE(r.Add(b).ok());
  for (std::string_view lang : {kLangEN, kLangZH}) {
    SCOPED_TRACE(lang);
    const PLDoc& d = *r.Docs(lang).at("url_decode()");
    const std::string golden =
        std::string(QV_SCRIPTHOST_TESTDATA) + "/doc_url_decode." + std::string(lang) + ".json";
    // The temporary stream is closed at the end of this statement, so the comparison below already
    // reads the regenerated file. The variable only has to be set; its value is not looked at.
    if (std::getenv("QV_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << d.ToJson() << "\n";
    EXPECT_EQ(d.ToJson() + "\n", ReadFile(golden));
  }
}

TEST(Registry, TypedRecordsCarryLanguage) {
  Registry r;
  auto p = std::make_shared<Param>();
  p->Name = "name";
  p->Type = {script::DType::kStr};
  auto f = NewFunc("pt_kvs_del", {p},
                   [](script::Task&, const script::CallExpr&,
                      std::vector<script::Value>&) -> ErrPtr { return nullptr; });
  ASSERT_TRUE(f.ok());
  // Only the prototypes are given and the other texts stay empty. NewFunc was handed no docs, so
  // AddTyped makes both pages from these.
  ASSERT_TRUE(r.AddTyped(*f, {"fn pt_kvs_del(name: str)"}, {"fn pt_kvs_del(name: str)"},
                         {"Point Operations"})
                  .ok());
  const auto& typed = r.Typed().at("pt_kvs_del");
  EXPECT_EQ(typed->Doc[0]->Language, "zh-CN");
  EXPECT_EQ(typed->Doc[1]->Language, "en-US");
  // Compares pointers: the map and the typed record share one page object.
  EXPECT_EQ(r.Docs(kLangEN).at("pt_kvs_del()"), typed->Doc[1]);
  EXPECT_FALSE(typed->Deprecated);
}

TEST(Registry, NamesAreTheLibrary) {
  const auto& names = AllBuiltinNames();
  EXPECT_EQ(names.size(), 75u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(IsBuiltinName("vaild_json"));
  EXPECT_FALSE(IsBuiltinName("ret"));
  const Registry& def = DefaultRegistry();
  // Equal sizes, together with each run name being found in the check table, mean that both tables
  // hold the same names.
  EXPECT_EQ(def.CallTable()->size(), def.CheckTable()->size());
  for (const auto& [name, fn] : *def.CallTable()) {
    EXPECT_TRUE(IsBuiltinName(name)) << name;
    EXPECT_TRUE(def.CheckTable()->contains(name)) << name;
  }
}

// The library is complete: the 75 names in both tables and no other, the six
// typed built-ins, and a page in each language for all but the three names
// that have none.
TEST(Registry, DefaultRegistryHoldsExactlyTheLibrary) {
  const Registry& def = DefaultRegistry();
  EXPECT_EQ(def.CallTable()->size(), AllBuiltinNames().size());
  EXPECT_EQ(def.CheckTable()->size(), AllBuiltinNames().size());
  // The sizes already match, so with no duplicates in the list, finding each library name leaves
  // no room for an extra one.
  for (std::string_view name : AllBuiltinNames()) {
    EXPECT_TRUE(def.CallTable()->contains(std::string(name))) << name;
    EXPECT_TRUE(def.CheckTable()->contains(std::string(name))) << name;
  }
  std::vector<std::string> typed;
  for (const auto& [name, fn] : def.Typed()) typed.push_back(name);
  EXPECT_EQ(typed, (std::vector<std::string>{"hash", "pt_kvs_del", "pt_kvs_get", "pt_kvs_keys",
                                             "pt_kvs_set", "slice_string"}));
  for (std::string_view lang : {kLangZH, kLangEN}) {
    // 75 names less the three below give 72 pages per language.
    EXPECT_EQ(def.Docs(lang).size(), 72u) << lang;
    for (const char* undocumented : {"default_time_with_fmt()", "json_all()", "vaild_json()"}) {
      EXPECT_FALSE(def.Docs(lang).contains(undocumented)) << lang << " " << undocumented;
    }
  }
}

}  // namespace
}  // namespace qv::scripthost
