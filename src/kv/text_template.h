#pragma once
// The text templates of key-value configurations: text with actions between
// "{{" and "}}" over a map of text values, in the notation of
// base/text_template.h with the template name "kvs".
//
// ".key" is the value ("" for a missing key), "." the whole map, printed as
// map[k:v ...]. The one function is `default DEF VALUE`: VALUE unless it is
// empty (Go's truth: empty text, zero, false), else DEF. Errors read
// "template: kvs:LINE: ...".

#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "gotext/text_template.h"

namespace qv::kv {

using Values = gotext::TemplateData;

class TextTemplate {
 public:
  static absl::StatusOr<TextTemplate> Parse(std::string_view text);

  absl::StatusOr<std::string> Execute(const Values& values) const;

 private:
  explicit TextTemplate(gotext::TextTemplate t) : t_(std::move(t)) {}
  gotext::TextTemplate t_;
};

}  // namespace qv::kv
