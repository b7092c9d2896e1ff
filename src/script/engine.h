#pragma once
// Compiles a set of named scripts at once: parse, check, then link the calls
// of `use` (a script of the same set by name) with cycle detection. Every name
// lands in exactly one of the two result maps. The returned scripts share one
// owner: each handle keeps the whole set alive, so scripts that refer to one
// another stay valid however the caller drops them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "script/script.h"

namespace qv::script {

// A script's error: a PlError, or a plain error after an internal failure.
struct CompileError {
  std::shared_ptr<const PlError> pl;
  absl::Status other;
  std::string Error() const;
};

struct CompileResult {
  std::map<std::string, std::shared_ptr<const Script>> compiled;
  std::map<std::string, CompileError> errors;
};

CompileResult ParseScript(const std::map<std::string, std::string>& scripts,
                          std::shared_ptr<const FuncCallTable> funcCall,
                          std::shared_ptr<const FuncCheckTable> funcCheck);

// The path of one depth-first walk over script references.
class SearchPath {
 public:
  absl::Status Push(const std::string& name);  // "circular dependency: %s"
  void Pop();
  std::string String() const;  // names joined by " -> "

 private:
  std::vector<std::string> path_;
};

// The name a reference call refers to: the single string literal of `use`.
absl::StatusOr<std::string> getParamRefScript(const CallExpr* call);

// The Script a linked reference call runs (held in its PrivateData).
const Script* RefScript(const CallExpr& call);

}  // namespace qv::script
