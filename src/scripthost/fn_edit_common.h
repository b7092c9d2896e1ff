#pragma once
// What the edit family's built-ins share: their declaration, arity and key
// argument checks, the category spellings and Go's type names in messages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "point/category.h"
#include "script/script.h"
#include "scripthost/builtin.h"
#include "scripthost/registry.h"

namespace qv::scripthost::edit {

using script::CallExpr;
using script::DType;
using script::Node;
using script::NodeType;
using script::Task;
using script::Value;

// An old-style built-in with the same prototype and description in both
// languages' pages.
Builtin Declare(std::string name, script::FuncCheck check, script::FuncCall call,
                std::string prototype, std::string description_en, std::string description_zh,
                std::vector<std::string> categories);

// The call's argument count is within [lo, hi], else `message` (its "%s" the
// built-in's name) at the call's name.
ErrPtr CheckArity(const script::Task& task, const script::CallExpr& call, size_t lo, size_t hi,
                  std::string_view message);
// The argument names a key (getKeyName), else getKeyName's text at it.
ErrPtr CheckKeyArg(const script::Task& task, const script::Node* arg);
// The key name of an argument the check has accepted.
std::string KeyArg(const script::Node* arg);
// A node's kind name for messages ("Invalid" for an absent node).
std::string KindName(const script::Node* node);

// Go's names of a value's run-time type: "string", "int64", "float64",
// "bool", "[]interface {}", "map[string]interface {}"; "nil" for null.
const char* GoTypeName(script::DType t);

// The 18 category spellings ("M", "metric", ..., "DT", "dialtesting"),
// matched exactly; nullopt for any other text.
std::optional<point::Category> CategoryBySpelling(std::string_view text);

// An optional category argument at run time: absent or null means metric; a
// value that is not a str stops the script ("type of parameter expected to be
// str, got %s" at the argument). An evaluation error or an unknown spelling
// ends the built-in silently: *out is left empty.
ErrPtr EvalCategory(script::Task& task, const script::Node* arg,
                    std::optional<point::Category>* out);

// A debug line "<what>: <detail>" on the built-ins' logger.
void DebugLog(absl::string_view what, absl::string_view detail);

// Registration of each topic.
absl::Status RegisterPointBuiltins(Registry& r);
absl::Status RegisterCastBuiltin(Registry& r);
absl::Status RegisterKvsBuiltins(Registry& r);
absl::Status RegisterFlowBuiltins(Registry& r);
absl::Status RegisterAggBuiltins(Registry& r);
absl::Status RegisterCacheBuiltins(Registry& r);

}  // namespace qv::scripthost::edit
