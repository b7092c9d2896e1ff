#pragma once
// The calling convention of built-in functions and their argument binding.
//
// Every built-in is a check function (run once per call site when a script is
// compiled; it may rewrite the call's argument list and keep data on the call
// node) and a run function (run on every evaluation; it reads the rewritten
// node only). Two ways to bind arguments:
//
// - typed: a list of Param records; NewFunc generates both functions. The
//   check puts positional and `name = value` arguments into one slot per
//   parameter (empty slots for omitted optional ones) and type-checks literal
//   arguments; the run evaluates each slot (a named slot as the assignment it
//   is, so the script variable is set), checks its type and hands the values
//   to the body in declared order.
// - old style: the check calls normalizeFuncArgsDeprecated with a name list,
//   which puts each argument (a named one's right side) into its slot; the run
//   evaluates the nodes itself.
//
// Errors are positioned in the script: at the call's name or at the argument.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "script/ast.h"
#include "script/script.h"
#include "script/task.h"

namespace qv::scripthost {

using script::ErrPtr;

struct PLDoc;

// A parameter of a typed built-in.
struct Param {
  std::string Name;
  std::vector<script::DType> Type;  // accepted kinds (of each element when variadic)
  // The default of an optional parameter (for a variadic one: the list); may
  // be empty.
  std::function<script::Value()> DefaultVal;
  bool Optional = false;
  bool VariableP = false;  // collects the remaining positional arguments
};

// The body of a typed built-in: the arguments in declared order (a variadic
// parameter's entry is a list).
using FnCall =
    std::function<ErrPtr(script::Task&, const script::CallExpr&, std::vector<script::Value>&)>;

struct Function {
  std::string Name;
  std::vector<std::shared_ptr<const Param>> Args;
  script::FuncCall Call;
  script::FuncCheck Check;
  std::shared_ptr<const PLDoc> Doc[2];  // zh-CN, en-US
  bool Deprecated = false;
};

// A declaration that breaks the parameter rules gives the construction error
// ("duplicate parameter name: %s", ...): a programming error, which the
// registry turns into a start-up failure.
absl::StatusOr<script::FuncCheck> WrapFnCheck(std::vector<std::shared_ptr<const Param>> params);
script::FuncCall WrapFnCall(FnCall body, std::vector<std::shared_ptr<const Param>> params);
absl::StatusOr<std::shared_ptr<const Function>> NewFunc(
    std::string name, std::vector<std::shared_ptr<const Param>> params, FnCall body,
    std::shared_ptr<const PLDoc> doc_zh = nullptr, std::shared_ptr<const PLDoc> doc_en = nullptr);

// The typed binding's steps, exposed for tests and unusual built-ins.
ErrPtr normalizeFuncParams(script::Task& task, const std::map<std::string, size_t>& names,
                           const std::vector<std::shared_ptr<const Param>>& params,
                           script::CallExpr& call);
ErrPtr checkParams(script::Task& task, const script::CallExpr& call,
                   const std::vector<std::shared_ptr<const Param>>& params);
ErrPtr getParam(script::Task& task, const Param& p, const script::Node* node, script::Value* out);
ErrPtr getVarParam(script::Task& task, const Param& p, const std::vector<script::Node*>& nodes,
                   script::Value* out);

// The old-style binding: names in order, the first `required` of them must be
// given (a count below 0 or above the names means all). On success the call's
// Param holds one slot per name. The error is plain: the caller positions it
// at the call's name.
absl::Status normalizeFuncArgsDeprecated(script::CallExpr& call,
                                         const std::vector<std::string>& names, int required);

// The positioned error of a built-in at the call's name or at a node.
ErrPtr ErrAtName(const script::Task& task, const script::CallExpr& call, std::string_view msg);
ErrPtr ErrAt(const script::Task& task, const script::Node* node, std::string_view msg);

}  // namespace qv::scripthost
