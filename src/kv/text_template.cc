#include "kv/text_template.h"

#include <memory>

namespace qv::kv {

namespace {

std::shared_ptr<const base::TemplateFuncs> KvFuncs() {
  static const auto* funcs = new std::shared_ptr<const base::TemplateFuncs>(
      std::make_shared<const base::TemplateFuncs>(base::TemplateFuncs{
          {"default",
           {2,
            [](std::span<const base::TemplateValue> args) -> absl::StatusOr<base::TemplateValue> {
              return args[1].Truth() ? args[1] : args[0];
            }}}}));
  return *funcs;
}

}  // namespace

absl::StatusOr<TextTemplate> TextTemplate::Parse(std::string_view text) {
  absl::StatusOr<base::TextTemplate> t = base::TextTemplate::Parse("kvs", text, KvFuncs());
  if (!t.ok()) return t.status();
  return TextTemplate(*std::move(t));
}

absl::StatusOr<std::string> TextTemplate::Execute(const Values& values) const {
  return t_.Execute(&values);
}

}  // namespace qv::kv
