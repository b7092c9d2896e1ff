#pragma once
// Text templates in the notation of Go's text/template, as far as the agent's
// users write them: text with actions between "{{" and "}}".
//
// An action is a pipeline: commands joined by "|", each command's result given
// as the last argument of the next. A command is a function call (a name from
// the template's function table followed by its arguments) or one operand.
// Operands: ".key" (a value of the data map), "." (the whole map, printed as
// map[k:v ...]), quoted "..." and raw `...` strings, numbers (integers print
// in decimal, other numbers as Go's %v), true/false, a function name (called
// without arguments) and a parenthesised pipeline. Without a data map (nullptr)
// every data reference is Go's invalid value and prints as "<no value>"; with
// one a missing key is the empty text.
// Also {{if P}}...{{else if P}}...{{else}}...{{end}} (truth as Go's: non-empty
// text, non-zero number, true), comments {{/* ... */}}, and the trim markers
// "{{- " and " -}}". A call of a name outside the table fails at parsing with
// "function %q not defined" (Go's built-ins with "function %q not supported"),
// a call with the wrong number of arguments at execution. Parse errors read
// "template: NAME:LINE: ...", execution errors
// "template: NAME:LINE: executing "NAME" at <ACTION>: ...". Nesting of
// parentheses and blocks deeper than kMaxTemplateDepth fails at parsing with
// "max expression depth exceeded".
//
// A parsed template is immutable and may be executed from several threads when
// its functions allow it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::gotext {

inline constexpr int kMaxTemplateDepth = 1000;

struct TemplateValue {
  enum Kind { kNoValue, kString, kInt, kFloat, kBool, kMap };
  Kind kind = kNoValue;
  std::string text;  // kString: the text; kMap: its printed form
  int64_t i = 0;
  double f = 0;
  bool b = false;

  static TemplateValue String(std::string s);
  static TemplateValue Int(int64_t v);
  static TemplateValue Float(double v);
  static TemplateValue Bool(bool v);

  // The text an action prints for the value.
  std::string Print() const;
  bool Truth() const;
  // Go's name of the value's type, for error texts ("string", "int", ...).
  std::string_view TypeName() const;
};

// The text of a string argument, or Go's type error for any other value.
absl::StatusOr<std::string> TemplateStringArg(const TemplateValue& v);

struct TemplateFunction {
  int arity = 0;  // the number of arguments the function takes; -1: any
  std::function<absl::StatusOr<TemplateValue>(std::span<const TemplateValue> args)> call;
};
using TemplateFuncs = std::map<std::string, TemplateFunction, std::less<>>;
using TemplateData = std::map<std::string, std::string>;

class TextTemplate {
 public:
  // The table is kept by the template; nullptr is an empty table.
  static absl::StatusOr<TextTemplate> Parse(std::string_view name, std::string_view text,
                                            std::shared_ptr<const TemplateFuncs> funcs);

  absl::StatusOr<std::string> Execute(const TemplateData* data) const;

  struct Node;

 private:
  std::string name_;
  std::shared_ptr<const TemplateFuncs> funcs_;
  std::shared_ptr<const Node> root_;
};

}  // namespace qv::gotext
