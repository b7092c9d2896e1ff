/*
 * Pins down the template notation through tables of inputs with their output or error. Both tests
 * go through one helper that parses and executes in a single step, so an error may come from
 * either stage. Templates are parsed afresh for each case and share no state.
 */
#include "kv/text_template.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::kv {
namespace {

absl::StatusOr<std::string> Render(std::string_view text, const Values& values) {
  absl::StatusOr<TextTemplate> t = TextTemplate::Parse(text);
  if (!t.ok()) return t.status();
  return t->Execute(values);
}

TEST(TextTemplate, Renders) {
  // "empty" is present but has no text, and "nope" is left out on purpose; default and if treat
  // both as false.
  const Values values = {{"host", "db1"}, {"port", "5432"}, {"empty", ""}, {"on", "yes"}};
  struct Case {
    const char* name;
    std::string in, out;
  };
  // In the chained case, .nope falls back to .empty, which is empty too, so the second default
  // gives "z". A "}}" inside a quoted string does not close the action. A minus trims only with a
  // space beside it: "{{- .host -}}" eats the blanks and line ends on both sides, giving "adb1b",
  // while "{{-3}}" is the number. The whole map prints in key order.
  const Case cases[] = {
      {"plain text", "a = 1\n", "a = 1\n"},
      {"field", "host = \"{{.host}}\"", "host = \"db1\""},
      {"spaces inside", "{{ .host }}:{{.port}}", "db1:5432"},
      {"missing key is empty", "[{{.nope}}]", "[]"},
      {"default used", "{{ .nope | default \"x\" }}", "x"},
      {"default for an empty value", "{{ .empty | default \"x\" }}", "x"},
      {"default not used", "{{ .host | default \"x\" }}", "db1"},
      {"default as a call", "{{ default \"x\" .port }}", "5432"},
      {"default of a number", "port = {{ .nope | default 9100 }}", "port = 9100"},
      {"raw string", "{{ .nope | default `a\"b` }}", "a\"b"},
      {"escaped string", R"({{ .nope | default "a\"b}}" }})", "a\"b}}"},
      {"chained defaults", "{{ .nope | default .empty | default \"z\" }}", "z"},
      {"dot", "{{.}}", "map[empty: host:db1 on:yes port:5432]"},
      {"comment", "a{{/* note */}}b", "ab"},
      {"trim both sides", "a  \n {{- .host -}} \n b", "adb1b"},
      {"minus without space is no trim", "{{-3}}", "-3"},
      {"if true", "{{if .on}}on{{else}}off{{end}}", "on"},
      {"if missing", "{{if .nope}}on{{else}}off{{end}}", "off"},
      {"else if", "{{if .nope}}1{{else if .host}}2{{else}}3{{end}}", "2"},
      {"nested if", "{{if .on}}[{{if .empty}}x{{end}}]{{end}}", "[]"},
      {"braces without action", "a } b {", "a } b {"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::string> out = Render(c.in, values);
    // Stops at the first failing case, since reading the text of a failed result is not allowed.
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_EQ(*out, c.out);
  }
}

TEST(TextTemplate, Errors) {
  struct Case {
    const char* name;
    std::string in, error;
  };
  // The unclosed action begins on the second line, hence "kvs:2". An open quote swallows the "}}"
  // after it, so that case is reported as an unclosed action too. The range, variable and printf
  // cases fix the limits of the notation: they must be refused, not printed as text.
  const Case cases[] = {
      {"unclosed action", "a\n{{ .x", "template: kvs:2: unclosed action"},
      {"unknown function", "{{ foo .x }}", "function \"foo\" not defined"},
      {"built-in not offered", "{{ printf \"%s\" .x }}", "function \"printf\" not supported"},
      {"empty action", "{{ }}", "missing value for command"},
      {"empty pipe stage", "{{ .x | }}", "missing value for command"},
      {"end without if", "{{end}}", "unexpected {{end}}"},
      {"if without end", "{{if .x}}a", "unexpected EOF"},
      {"else twice", "{{if .x}}{{else}}{{else}}{{end}}", "unexpected {{else}}"},
      {"range", "{{range .x}}{{end}}", "{{range}} is not supported"},
      {"variable", "{{ $x := 1 }}", "unexpected '$' in command"},
      {"bad comment", "{{/* a }}", "comment ends before closing delimiter"},
      {"unterminated string", "{{ \"abc }}", "unclosed action"},
      {"default arity", "{{ default \"x\" }}", "wrong number of args for default: want 2 got 1"},
      {"argument to a field", "{{ .x \"y\" }}", "can't give argument to non-function"},
      {"field of a text", "{{ .x.y }}", "can't evaluate field y in type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // x holds the text "1", so .x.y asks a string for a field and fails, where a missing key alone
    // would give empty text.
    absl::StatusOr<std::string> out = Render(c.in, {{"x", "1"}});
    ASSERT_FALSE(out.ok()) << *out;
    // Only a part is compared, which leaves the template name and line in front of most messages
    // unchecked.
    EXPECT_THAT(std::string(out.status().message()), testing::HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace qv::kv
