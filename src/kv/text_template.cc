/*
 * Adapts the gotext engine to the store: parsing fixes the template name and attaches one function
 * table shared by all templates, and execution lends the engine the caller's values.
 */
#include "kv/text_template.h"

#include <memory>

namespace qv::kv {

namespace {

std::shared_ptr<const gotext::TemplateFuncs> KvFuncs() {
  static const auto* funcs = new std::shared_ptr<const gotext::TemplateFuncs>(
      std::make_shared<const gotext::TemplateFuncs>(gotext::TemplateFuncs{
          {"default",
           {2,
            [](std::span<const gotext::TemplateValue> args) -> absl::StatusOr<gotext::TemplateValue> {
              // A pipe passes its value last: in .nope | default "x", args[0] is "x" and args[1]
              // is empty, so "x" is returned.
              return args[1].Truth() ? args[1] : args[0];
            }}}}));
  return *funcs;
}

}  // namespace

absl::StatusOr<TextTemplate> TextTemplate::Parse(std::string_view text) {
  absl::StatusOr<gotext::TextTemplate> t = gotext::TextTemplate::Parse("kvs", text, KvFuncs());
  if (!t.ok()) return t.status();
  return TextTemplate(*std::move(t));
}

absl::StatusOr<std::string> TextTemplate::Execute(const Values& values) const {
  return t_.Execute(&values);
}

}  // namespace qv::kv
