// Every extraction built-in in one script, run the way the host runs scripts
// (PlScript::Run on a wrapped point), once and from many threads at once.

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "scripthost/plscript.h"
#include "scripthost/pt.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

// The steps feed each other: json writes link and msg, grok cuts msg into target and kv, and
// kv_split takes user and took out of kv. `_` reads the message field, the only one the point
// starts with. The final if joins the predicates, so req_left and tag2 appear only when each one
// holds.
constexpr const char* kScript = R"(
add_pattern("who", "%{IP:client}")
json(_, req.url, link)
json(_, msg)
grok(msg, "%{WORD:method} %{NOTSPACE:target} from %{who} %{GREEDYDATA:kv}")
kv_split(kv, include_keys = ["user", "took"])
replace(took, "ms$", "")
url_decode(target)
u = url_parse(link)
json(u, path, url_path)
json(u, params.a, url_a)
gjson(_, "req.xml", "doc")
xml(doc, "/r/v/@id", xml_id)
json_all()
doc2 = load_json(_)
delete(doc2, "msg")
delete(doc2["req"], "xml")
tags = doc2["tags"]
more = append(tags, "y")
if valid_json(_) && vaild_json("[]") && value_type(doc2) == "map" && len(more) == 2 && match("^GET", msg) {
  json(doc2, req, req_left)
  json(more, .[1], tag2)
}
)";

constexpr const char* kLine =
    R"({"msg": "GET /a%20b?x=1 from 10.0.0.1 user=alice took=12ms",)"
    R"( "req": {"url": "https://h:8443/p%20q?a=1&a=2", "xml": "<r><v id=\"9\">ok</v></r>"},)"
    R"( "tags": ["x"]})";

const std::vector<std::pair<std::string, std::string>>& Expected() {
  static const auto* want = new std::vector<std::pair<std::string, std::string>>{
      {"method", "GET"},      {"target", "/a b?x=1"},
      {"client", "10.0.0.1"}, {"user", "alice"},
      {"took", "12"},         {"url_path", "/p q"},
      {"url_a", "1,2"},       {"doc", R"(<r><v id="9">ok</v></r>)"},
      {"xml_id", "9"},        {"req_left", R"({"url":"https://h:8443/p%20q?a=1\u0026a=2"})"},
      {"tag2", "y"},
  };
  return *want;
}

std::shared_ptr<PlScript> Compile() {
  Scripts s = NewScripts({{"e2e.p", kScript}}, {WithCat(point::Category::kLogging)});
  EXPECT_TRUE(s.errors.empty()) << (s.errors.empty() ? "" : s.errors.begin()->second.Error());
  return s.scripts.empty() ? nullptr : s.scripts.begin()->second;
}

// The failures of one run, "" when every field is as expected.
std::string RunOnce(const PlScript& script) {
  auto pt = PtWrap(point::Category::kLogging, testing::MakePoint({testing::Fld("message", kLine)}));
  if (absl::Status st = script.Run(pt.get()); !st.ok()) return std::string(st.message());
  std::string failures;
  for (const auto& [key, want] : Expected()) {
    auto got = pt->Get(key);
    std::string text = got.ok() ? testing::ValText(*got) : "absent";
    // ValText puts the kind in front, so a field with the right text but another type also counts
    // as a failure.
    if (text != "str:" + want) failures += key + "=" + text + "; ";
  }
  return failures;
}

TEST(ExtractEndToEnd, EveryBuiltinThroughPlScript) {
  auto script = Compile();
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(RunOnce(*script), "");
}

TEST(ExtractConcurrency, OneCompiledScriptOnManyThreads) {
  auto script = Compile();
  ASSERT_NE(script, nullptr);
  constexpr int kThreads = 8, kRuns = 50;
  // One slot per thread, sized beforehand, so no two threads write the same string.
  std::vector<std::string> failures(kThreads);
  {
    // The jthreads join at the end of this block, before the results are read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // A thread stops at its first failed run, which keeps that message.
        for (int n = 0; n < kRuns && failures[i].empty(); ++n) failures[i] = RunOnce(*script);
      });
    }
  }
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
}  // namespace qv::scripthost
