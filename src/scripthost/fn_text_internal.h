#pragma once
// What the text family's files share: the registration function of each
// topic and the small steps most of its built-ins take (key arguments, debug
// lines, writing a text back to the point).

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "base/logger.h"
#include "base/strview.h"
#include "script/ast.h"
#include "script/task.h"
#include "scripthost/builtin.h"
#include "scripthost/helpers.h"
#include "scripthost/registry.h"

namespace qv::scripthost::text {

absl::Status RegisterCaseBuiltins(Registry& r);     // lowercase, uppercase, trim
absl::Status RegisterMeasureBuiltins(Registry& r);  // strlen, slice_string
absl::Status RegisterCoverBuiltins(Registry& r);    // cover, sql_cover
absl::Status RegisterStrfmtBuiltin(Registry& r);
absl::Status RegisterCodecBuiltins(Registry& r);  // b64enc, b64dec, hash, then decode
absl::Status RegisterDecodeBuiltin(Registry& r);
absl::Status RegisterIntBuiltins(Registry& r);    // parse_int, format_int, conv_traceid_w3c_to_dd
absl::Status RegisterGroupBuiltins(Registry& r);  // group_between, group_in

// The key name of an argument, or getKeyName's message at the argument.
ErrPtr KeyArg(const script::Task& task, const script::Node* node, std::string* key);

// Writes a text under a key of the point (an existing tag stays a tag).
inline void WriteStr(const script::Task& task, std::string_view key, std::string value) {
  addKey2PtWithVal(task.InData(), key, std::move(value), script::DType::kStr, 0);
}

// The kind name of a node ("StringLiteral"), for messages built by StrCat.
inline absl::string_view KindName(const script::Node* node) {
  return base::ToAbsl(script::String(node->Type()));
}

inline std::string_view AsStd(std::string_view s) { return s; }
inline std::string_view AsStd(const std::string& s) { return s; }
inline std::string_view AsStd(const char* s) { return s; }
inline std::string_view AsStd(absl::string_view s) { return base::ToStd(s); }

// One debug line on "pl-funcs", its parts concatenated.
template <typename... A>
void DebugLine(const A&... parts) {
  FuncsLog()->Debug(AsStd(parts)...);
}

// Null when the node is a string literal, else "LEAD StringLiteral, got
// `KIND'" at the node.
ErrPtr ExpectStringLiteral(const script::Task& task, const script::Node* node,
                           std::string_view lead);

// "key `NAME' not exist, ignored"
void LogKeyMissing(std::string_view key);

// The key's value (GetKey), or nullopt after LogKeyMissing.
std::optional<script::Varb> ValueOrLogMissing(const script::Task& task, const std::string& key);

// A typed built-in whose parameters are all required, given as name and type.
absl::StatusOr<std::shared_ptr<const Function>> TypedTextFunc(
    std::string name, std::vector<std::pair<std::string, script::DType>> params, FnCall body);

// A declaration with its documentation in both languages.
Builtin Declare(std::string name, script::FuncCheck check, script::FuncCall call,
                std::string prototype, std::string zh, std::string en,
                std::vector<std::string> categories);

}  // namespace qv::scripthost::text
