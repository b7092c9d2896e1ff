/*
 * Registers the extraction built-ins group by group and holds the small helpers those groups
 * share. A group describes its functions with Declare and hands them to AddAll, which moves them
 * into the registry. An error from the registry travels back unchanged through the group to the
 * caller.
 */
#include "scripthost/fn_extract.h"

#include "base/logger.h"

namespace qv::scripthost {

absl::Status RegisterExtractBuiltins(Registry& r) {
  for (auto fn : {extract::RegisterJsonBuiltins, extract::RegisterValueBuiltins,
                  extract::RegisterGrokBuiltins, extract::RegisterRegexpBuiltins,
                  extract::RegisterUrlBuiltins, extract::RegisterXmlBuiltins}) {
    // Groups registered before a failure stay in r; nothing is rolled back.
    if (absl::Status st = fn(r); !st.ok()) return st;
  }
  return absl::OkStatus();
}

namespace extract {

Builtin Declare(std::string name, script::FuncCheck check, script::FuncCall call,
                std::string prototype, std::string en, std::string zh,
                std::vector<std::string> categories) {
  Builtin b;
  b.name = std::move(name);
  b.check = std::move(check);
  b.call = std::move(call);
  // Copies the prototype, which the next statement moves away, so the two must keep this order.
  b.en = {prototype, std::move(en), "", ""};
  b.zh = {std::move(prototype), std::move(zh), "", ""};
  b.categories = std::move(categories);
  return b;
}

absl::Status AddAll(Registry& r, std::vector<Builtin> builtins) {
  for (Builtin& b : builtins) {
    if (absl::Status st = r.Add(std::move(b)); !st.ok()) return st;
  }
  return absl::OkStatus();
}

std::string KindOf(const script::Node* node) {
  if (node == nullptr) return "Invalid";
  return std::string(script::String(node->Type()));
}

void LogDebug(std::string_view message) { FuncsLog()->Debugf("%s", message); }

}  // namespace extract
}  // namespace qv::scripthost
