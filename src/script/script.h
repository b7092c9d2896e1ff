#pragma once
// A compiled script and the tree-walking interpreter. A Script that passed
// Check is read-only: any number of threads may Run it at once. Every
// evaluation gives a value with its DType, or a PlError positioned in the
// script; an error ends the run.

#include <memory>
#include <string>
#include <vector>

#include "script/ast.h"
#include "script/errchain.h"
#include "script/task.h"
#include "script/value.h"

namespace qv::script {

class Script {
 public:
  std::vector<CallExpr*> CallRef;  // calls that refer to other scripts, from Check
  std::shared_ptr<const FuncCallTable> FuncCall;
  std::string Name;
  std::string Namespace;
  std::string Category;
  std::string FilePath;
  std::string Content;
  std::shared_ptr<SyntaxTree> Tree;  // owns the statements

  const Stmts& Ast() const;

  std::unique_ptr<PlError> Run(const Input* input, Signal* signal = nullptr,
                               const std::vector<Opt>& options = {}) const;
  // Runs on the input and stop request of a calling run, in a run context of
  // its own.
  std::unique_ptr<PlError> RefRun(const Task& caller) const;
  std::unique_ptr<PlError> Check(const FuncCheckTable& funcCheck);
};

using ErrPtr = std::unique_ptr<PlError>;

ErrPtr RunStmts(Task& task, const Stmts& stmts);
// Evaluates any node into *out; an absent node gives void.
ErrPtr RunStmt(Task& task, const Node* node, Value* out);
ErrPtr RunListInitExpr(Task& task, const ListLiteral& expr, Value* out);
ErrPtr RunArithmeticExpr(Task& task, const ArithmeticExpr& expr, Value* out);

// Truthiness of if, elif and for conditions.
bool condTrue(const Value& v);

}  // namespace qv::script
