#pragma once
// The extraction built-ins: JSON (json, gjson, json_all, load_json,
// valid_json and its alias vaild_json, value_type, len, append, delete),
// patterns (grok, add_pattern, kv_split, match, replace) and URL and XML
// (url_parse, url_decode, xml). Patterns are compiled in the check step and
// kept on the call node (grok, match, replace) or in the process-wide
// expression cache (kv_split); runs only match, so one compiled script may
// run on many threads at once.

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "scripthost/registry.h"

namespace qv::scripthost {

absl::Status RegisterExtractBuiltins(Registry& r);

namespace extract {

absl::Status RegisterJsonBuiltins(Registry& r);
absl::Status RegisterValueBuiltins(Registry& r);
absl::Status RegisterGrokBuiltins(Registry& r);
absl::Status RegisterRegexpBuiltins(Registry& r);
absl::Status RegisterUrlBuiltins(Registry& r);
absl::Status RegisterXmlBuiltins(Registry& r);

// A documented built-in: the prototype (the same in both languages), the
// description in each language and the en-US category words.
Builtin Declare(std::string name, script::FuncCheck check, script::FuncCall call,
                std::string prototype, std::string en, std::string zh,
                std::vector<std::string> categories);

// Adds each built-in; the first failure stops.
absl::Status AddAll(Registry& r, std::vector<Builtin> builtins);

// The kind name of an argument node ("Identifier", ...; "Invalid" when absent).
std::string KindOf(const script::Node* node);

// The built-ins' debug line.
void LogDebug(std::string_view message);

}  // namespace extract
}  // namespace qv::scripthost
