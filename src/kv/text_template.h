#pragma once
// The text templates of key-value configurations: text with actions between
// "{{" and "}}" over a map of text values.
//
// Actions: a pipeline of commands joined by "|", each command's result given
// as the last argument of the next. Operands: ".key" (the value, "" for a
// missing key), "." (the whole map, printed as map[k:v ...]), quoted and raw
// string literals, numbers and true/false as written. The one function is
// `default DEF VALUE`: VALUE's text unless it is empty, else DEF's text.
// Also {{if P}}...{{else if P}}...{{else}}...{{end}} (a value is true when its
// text is not empty, or for the literal true), comments {{/* ... */}}, and the
// trim markers "{{- " and " -}}" that drop the white space before or after an
// action. Anything else is a parse error "template: kvs:LINE: ...".

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::kv {

using Values = std::map<std::string, std::string>;

class TextTemplate {
 public:
  static absl::StatusOr<TextTemplate> Parse(std::string_view text);

  absl::StatusOr<std::string> Execute(const Values& values) const;

  struct Node;

 private:
  std::shared_ptr<const Node> root_;
};

}  // namespace qv::kv
