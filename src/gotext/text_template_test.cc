/*
 * Runs small templates through parsing and execution and compares the printed text or the error
 * message. Render does both steps with the table from TestFuncs and hands back the first failure,
 * so parse and execution errors reach the tests the same way. The tables of cases run without a
 * data map; only the last test passes one. The template name "text" given in Render is what the
 * expected error prefixes contain.
 */
#include "gotext/text_template.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::gotext {
namespace {

// Builds a fresh table on each call, with arities 0, 1 and 2 so that a call can have too few or
// too many arguments. upper accepts only string values, which provokes the type errors, while join
// prints whatever it gets and so also takes the integer from num.
std::shared_ptr<const TemplateFuncs> TestFuncs() {
  auto funcs = std::make_shared<TemplateFuncs>();
  (*funcs)["host"] = {0, [](std::span<const TemplateValue>) -> absl::StatusOr<TemplateValue> {
                        return TemplateValue::String("db1");
                      }};
  (*funcs)["upper"] = {1,
                       [](std::span<const TemplateValue> a) -> absl::StatusOr<TemplateValue> {
                         // Indexing a[0] relies on the arity being checked before the call, as the
                         // "too few arguments" case expects.
                         absl::StatusOr<std::string> s = TemplateStringArg(a[0]);
                         if (!s.ok()) return s.status();
                         for (char& c : *s) c = static_cast<char>(std::toupper(c));
                         return TemplateValue::String(*s);
                       }};
  (*funcs)["join"] = {2, [](std::span<const TemplateValue> a) -> absl::StatusOr<TemplateValue> {
                        return TemplateValue::String(a[0].Print() + "-" + a[1].Print());
                      }};
  (*funcs)["num"] = {0, [](std::span<const TemplateValue>) -> absl::StatusOr<TemplateValue> {
                       // Too large for 32 bits, so a narrowed integer would change the printed
                       // digits.
                       return TemplateValue::Int(1700000000123);
                     }};
  (*funcs)["fail"] = {0, [](std::span<const TemplateValue>) -> absl::StatusOr<TemplateValue> {
                        return absl::InternalError("boom");
                      }};
  return funcs;
}

absl::StatusOr<std::string> Render(std::string_view text, const TemplateData* data) {
  absl::StatusOr<TextTemplate> t = TextTemplate::Parse("text", text, TestFuncs());
  if (!t.ok()) return t.status();
  return t->Execute(data);
}

TEST(TextTemplate, CallsWithoutData) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // C++ escaping comes first: the raw string case hands the template an a, a backslash and an n,
  // which upper turns into A\N, while in the quoted case the template itself turns \t into a tab.
  // Of the floats, 1e3 prints in full and 1e7 with an exponent.
  const Case cases[] = {
      {"call without arguments", "h={{host}}", "h=db1"},
      {"call with a string", "{{upper \"ab\"}}", "AB"},
      {"raw string taken literally", "{{upper `a\\n`}}", "A\\N"},
      {"escapes in a quoted string", "{{join \"a\\tb\" \"c\"}}", "a\tb-c"},
      {"integer result in decimal", "{{num}}", "1700000000123"},
      {"numbers", "{{3}} {{-7}} {{1.5}} {{1e3}} {{1e7}} {{0x10}}", "3 -7 1.5 1000 1e+07 16"},
      {"booleans", "{{true}}/{{false}}", "true/false"},
      {"pipeline gives the last argument", "{{host | upper}}", "DB1"},
      {"pipeline into a two-argument call", "{{\"b\" | join \"a\"}}", "a-b"},
      {"parenthesised call", "{{join (upper host) (num)}}", "DB1-1700000000123"},
      {"nested parentheses", "{{upper (join (host) \"x\")}}", "DB1-X"},
      {"function name as argument is called", "{{upper host}}", "DB1"},
      {"dot without data", "[{{.}}]", "[<no value>]"},
      {"field without data", "[{{.a.b}}]", "[<no value>]"},
      {"if on a call", "{{if host}}yes{{end}}", "yes"},
      {"comment and trim", "a {{- /* x */ -}} b", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::string> out = Render(c.in, nullptr);
    // ASSERT ends the whole test at the first failing case, because reading *out without a value
    // would abort.
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_EQ(*out, c.out);
  }
}

TEST(TextTemplate, Errors) {
  struct Case {
    const char* name;
    std::string in, error;
  };
  const Case cases[] = {
      {"unknown function", "a\n{{ foo }}", "template: text:2: function \"foo\" not defined"},
      {"unknown function in parentheses", "{{upper (bar)}}", "function \"bar\" not defined"},
      {"unclosed paren", "{{upper (host}}", "template: text:1: unclosed left paren"},
      {"stray right paren", "{{host)}}", "unexpected right paren"},
      {"empty parentheses", "{{upper ()}}", "missing value for parenthesized pipeline"},
      {"too few arguments",
       "{{upper}}", "template: text:1: executing \"text\" at <upper>: wrong number of args for "
                    "upper: want 1 got 0"},
      {"too many arguments", "{{host \"x\"}}", "wrong number of args for host: want 0 got 1"},
      {"wrong type", "{{upper 1}}", "error calling upper: wrong type for value; expected string; got int"},
      {"no value as argument", "{{upper .x}}", "invalid value; expected string"},
      {"function error", "{{fail}}", "error calling fail: boom"},
      {"argument to a literal", "{{\"a\" \"b\"}}", "can't give argument to non-function"},
      {"bad number", "{{0x1g}}", "bad number syntax: \"0x1g\""},
      {"built-in not offered", "{{printf \"%s\" host}}", "function \"printf\" not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::string> out = Render(c.in, nullptr);
    // *out is read only when the assertion fails, which is when a value exists.
    ASSERT_FALSE(out.ok()) << *out;
    EXPECT_THAT(std::string(out.status().message()), testing::HasSubstr(c.error));
  }
}

// 5000 levels lie above kMaxTemplateDepth (1000) and must end in an error rather than exhaust the
// stack.
TEST(TextTemplate, DeepNestingIsAParseError) {
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"(", ")"},
                                    {"{{if true}}", "{{end}}"}}) {
    // Parentheses need one enclosing action around them, whereas each {{if true}} is an action of
    // its own.
    std::string text = open == "(" ? "{{upper " : "";
    for (int i = 0; i < 5000; ++i) text += open;
    if (open == "(") text += "host";
    for (int i = 0; i < 5000; ++i) text += close;
    if (open == "(") text += "}}";
    absl::StatusOr<std::string> out = Render(text, nullptr);
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(std::string(out.status().message()),
                testing::HasSubstr("max expression depth exceeded"));
  }
  // 100 levels stay below the limit, so the value of host must come through all the parentheses to
  // upper.
  std::string ok = "{{upper ";
  for (int i = 0; i < 100; ++i) ok += "(";
  ok += "host";
  for (int i = 0; i < 100; ++i) ok += ")";
  EXPECT_EQ(*Render(ok + "}}", nullptr), "DB1");
}

TEST(TextTemplate, DataMap) {
  const TemplateData data = {{"k", "v"}};
  // The bars stand outside the braces and are plain text, not pipelines. A missing key prints
  // nothing here, unlike the <no value> seen without a map.
  EXPECT_EQ(*Render("{{.k}}|{{.nope}}|{{.}}", &data), "v||map[k:v]");
}

}  // namespace
}  // namespace qv::gotext
