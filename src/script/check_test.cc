#include "gtest/gtest.h"
#include "script/parser.h"
#include "script/stand_in_builtins_testing.h"

namespace qv::script {
namespace {

using testing::TestCalls;
using testing::TestChecks;

// The compile error of one script named t.p, or "" when it compiles.
std::string CheckOne(const std::string& text) {
  // The script is a set of its own, so a `use` of another name would fail to link here.
  CompileResult r = ParseScript({{"t.p", text}}, TestCalls(), TestChecks());
  auto it = r.errors.find("t.p");
  return it == r.errors.end() ? "" : it->second.Error();
}

// An empty want means the script compiles. In the nested loop row the depth goes 1, 2 and back to
// 1, so the break after the inner loop is still accepted. Further positions of a chain print
// without a message, which is why those lines end in a colon.
TEST(CheckTest, Table) {
  struct Case {
    std::string script, want;
  } cases[] = {
      {"break", "t.p:1:1: break not in loop"},
      {"if true { continue }", "t.p:1:11: continue not in loop"},
      {"for x in [1] { if x == 1 { break } else { continue } }", ""},
      {"for ;; { for k in {} { } ; break }", ""},
      {"{1: \"a\"}", "t.p:1:2: map key expect string"},
      {"{[1]: 2}", "t.p:1:2: map key expect string"},
      {"{k: 1}", ""},
      {"unknown()", "t.p:1:1: unsupported func: `unknown`"},
      {"run_only()", "t.p:1:1: not found check for func: `run_only`"},
      {"len(unknown())", "t.p:1:5: unsupported func: `unknown`\nt.p:1:1:"},
      {"len([1, unknown()])", "t.p:1:9: unsupported func: `unknown`\nt.p:1:5:\nt.p:1:1:"},
      {"s = \"ab\"; s[::unknown()]", "t.p:1:15: unsupported func: `unknown`"},
      {"x = 1 + unknown()", "t.p:1:9: unsupported func: `unknown`"},
      // Patterns defined in a block are known there and below, not after it.
      {"if true { add_pattern(\"P\", \"%{INT}\") }\ngrok(_, \"%{P:x}\")",
       "t.p:2:1: no pattern foud for %{P}"},
      {"if true { add_pattern(\"P\", \"%{INT}\"); if true { grok(_, \"%{P:x}\") } }", ""},
      {"add_pattern(\"P\", \"%{INT}\")\nfor ;; { grok(_, \"%{P:x}\"); break }", ""},
      {"grok(_, \"%{NUMBER:x:long}\")", "t.p:1:1: invalid pattern `%{NUMBER:x:long}`"},
      {"grok(_, \"(\")", "t.p:1:1: error parsing regexp: missing closing ): `(`"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckOne(c.script), c.want) << c.script;
}

// The `use` comes before the failing break, so this shows that calls gathered ahead of an error do
// not reach the script.
TEST(CheckTest, FailedCheckKeepsCallRef) {
  ParseResult parsed = ParsePipeline("t.p", "use(\"a.p\")\nbreak");
  ASSERT_EQ(parsed.err, nullptr);
  Script s;
  s.FuncCall = TestCalls();
  s.Name = "t.p";
  s.Tree = std::move(parsed.tree);
  ASSERT_NE(s.Check(*TestChecks()), nullptr);
  EXPECT_TRUE(s.CallRef.empty());
}

// Renders the errors to text so that a whole result can be compared with one expected map.
std::map<std::string, std::string> Errors(const CompileResult& r) {
  std::map<std::string, std::string> out;
  for (const auto& [n, e] : r.errors) out[n] = e.Error();
  return out;
}

// Covers scripts that refer to one another. Using c.p twice, and again through d.p, is no cycle,
// because c.p has left the search path by then. When a used script is broken, its user fails as
// well, with the same message plus the position of its own call; an unrelated script in the set
// still compiles.
TEST(LinkTest, Sets) {
  using M = std::map<std::string, std::string>;
  struct Case {
    M scripts;
    std::vector<std::string> compiled;
    M errors;
  } cases[] = {
      {{}, {}, {}},
      {{{"a.p", "x = ("}}, {}, {{"a.p", "a.p:1:6: unclosed left parenthesis"}}},
      {{{"a.p", "use(\"a.p\")"}}, {}, {{"a.p", "a.p:1:1: circular dependency: a.p -> a.p\na.p:1:1:"}}},
      {{{"a.p", "use(\"c.p\"); use(\"c.p\"); use(\"d.p\")"}, {"c.p", "x = 1"}, {"d.p", "use(\"c.p\")"}},
       {"a.p", "c.p", "d.p"},
       {}},
      {{{"a.p", "\nuse(\"b.p\")"}, {"b.p", "break"}},
       {},
       {{"a.p", "b.p:1:1: break not in loop\na.p:2:1:"}, {"b.p", "b.p:1:1: break not in loop"}}},
      {{{"a.p", "use(\"b.p\")"}, {"b.p", "x = 1\n use(\"c.p\")"}},
       {},
       {{"a.p", "b.p:2:2: script c.p not found\na.p:1:1:"}, {"b.p", "b.p:2:2: script c.p not found"}}},
      {{{"a.p", "use(\"b.p\")"}, {"b.p", "\n\nuse(\"a.p\")"}},
       {},
       {{"a.p", "a.p:3:1: circular dependency: a.p -> b.p -> a.p\nb.p:3:1:\na.p:1:1:"},
        {"b.p", "b.p:1:1: circular dependency: b.p -> a.p -> b.p\na.p:1:1:\nb.p:3:1:"}}},
      {{{"a.p", "x = 1"}, {"b.p", "break"}}, {"a.p"}, {{"b.p", "b.p:1:1: break not in loop"}}},
  };
  for (const Case& c : cases) {
    CompileResult r = ParseScript(c.scripts, TestCalls(), TestChecks());
    // The result map is ordered by name, so the expected names are listed in that order.
    std::vector<std::string> names;
    for (const auto& [n, s] : r.compiled) {
      names.push_back(n);
      EXPECT_EQ(s->Name, n);
      EXPECT_EQ(s->Content, c.scripts.at(n));
    }
    EXPECT_EQ(names, c.compiled);
    EXPECT_EQ(Errors(r), c.errors);
  }
}

// Scripts share the point but not variables: x is empty inside b.p although a.p set it, and the x
// = 2 there leaves a.p's x at 1. The exit ends b.p alone, so "never" is missing while "after" is
// still written.
TEST(LinkTest, UsedScriptRunsOnTheSamePointWithItsOwnScope) {
  CompileResult r = ParseScript(
      {{"a.p", "x = 1; use(\"b.p\"); add_key(after, x)"},
       {"b.p", "add_key(seen, x); x = 2; add_key(b, 1); exit(); add_key(never, 1)"}},
      TestCalls(), TestChecks());
  ASSERT_TRUE(r.errors.empty());
  std::shared_ptr<const Script> a = r.compiled.at("a.p");
  r.compiled.clear();  // the handle keeps the linked script alive
  testing::TestPoint p;
  ASSERT_EQ(a->Run(&p), nullptr);
  EXPECT_EQ(p.Dump(), "after=1 b=1 seen=");
}

TEST(LinkTest, ErrorOfUsedScriptGainsTheCallPosition) {
  CompileResult r = ParseScript({{"a.p", "\n use(\"b.p\")"}, {"b.p", "z = 0; 1 / z"}}, TestCalls(),
                                TestChecks());
  // The division by zero depends on a value, so it passes compilation and shows up in the run.
  ASSERT_TRUE(r.errors.empty());
  testing::TestPoint p;
  ErrPtr err = r.compiled.at("a.p")->Run(&p);
  ASSERT_NE(err, nullptr);
  // The first position is the division sign in b.p, column 10; the second is the `use` in a.p.
  EXPECT_EQ(err->Error(), "b.p:1:10: integer division by zero\na.p:2:2:");
}

}  // namespace
}  // namespace qv::script
