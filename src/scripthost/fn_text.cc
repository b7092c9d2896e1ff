/*
 * Holds the helpers that the text built-ins share and registers the whole family. A check uses
 * KeyArg and ExpectStringLiteral to refuse bad arguments, and a run can use KeyArg again to get
 * the key's name. A missing key is no error: ValueOrLogMissing logs it and returns nothing, so the
 * caller can leave the point alone.
 */
#include "scripthost/fn_text.h"

#include "absl/strings/str_cat.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost {

namespace text {

ErrPtr KeyArg(const script::Task& task, const script::Node* node, std::string* key) {
  absl::StatusOr<std::string> name = getKeyName(node);
  if (!name.ok()) return ErrAt(task, node, base::ToStd(name.status().message()));
  *key = std::move(*name);
  return nullptr;
}

ErrPtr ExpectStringLiteral(const script::Task& task, const script::Node* node,
                           std::string_view lead) {
  if (node->Type() == script::NodeType::kStringLiteral) return nullptr;
  return ErrAt(task, node,
               absl::StrCat(base::ToAbsl(lead), " StringLiteral, got `", KindName(node), "'"));
}

void LogKeyMissing(std::string_view key) { DebugLine("key `", key, "' not exist, ignored"); }

std::optional<script::Varb> ValueOrLogMissing(const script::Task& task, const std::string& key) {
  absl::StatusOr<script::Varb> v = task.GetKey(key);
  if (v.ok()) return std::move(*v);
  LogKeyMissing(key);
  return std::nullopt;
}

Builtin Declare(std::string name, script::FuncCheck check, script::FuncCall call,
                std::string prototype, std::string zh, std::string en,
                std::vector<std::string> categories) {
  Builtin b;
  b.name = std::move(name);
  b.check = std::move(check);
  b.call = std::move(call);
  // The prototype is copied here and moved on the next line; swapping the two would leave the
  // Chinese entry without it.
  b.zh = {prototype, std::move(zh), "", ""};
  b.en = {std::move(prototype), std::move(en), "", ""};
  b.categories = std::move(categories);
  return b;
}

}  // namespace text

absl::Status RegisterTextBuiltins(Registry& r) {
  for (auto fn :
       {text::RegisterCaseBuiltins, text::RegisterMeasureBuiltins, text::RegisterCoverBuiltins,
        text::RegisterStrfmtBuiltin, text::RegisterCodecBuiltins, text::RegisterIntBuiltins,
        text::RegisterGroupBuiltins}) {
    // The first failure ends the registration; groups added before it stay in the registry.
    if (absl::Status st = fn(r); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::scripthost
