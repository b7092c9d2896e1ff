// The check pass: loop context, map literal keys, and every built-in call
// handed to its check function. It knows no values; the run tests operand
// types. Each block gets its own scope so that grok patterns defined in a
// block are known only there.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "script/script.h"

namespace qv::script {
namespace {

// A depth rather than a flag, so that leaving an inner loop still leaves the outer one counted.
struct LoopCheckState {
  int loops = 0;
};

// Pairs entering and leaving a scope through the destructor, because the check functions return
// early on errors.
struct ScopeGuard {
  explicit ScopeGuard(Task& t) : task(t) { task.StackEnterNew(); }
  ~ScopeGuard() { task.StackExitCur(); }
  Task& task;
};

// Declared ahead because the helpers below and the node dispatch call each other.
ErrPtr RunStmtCheck(Task& task, LoopCheckState& state, Node* node);

ErrPtr CheckStmts(Task& task, LoopCheckState& state, Stmts& stmts) {
  for (Node* n : stmts) {
    if (ErrPtr err = RunStmtCheck(task, state, n)) return err;
  }
  return nullptr;
}

ErrPtr CheckBlock(Task& task, LoopCheckState& state, BlockStmt& block) {
  ScopeGuard scope(task);
  return CheckStmts(task, state, block.Stmts);
}

// Visits the nodes in the order given and stops at the first error. Null entries are fine, since
// RunStmtCheck accepts them; absent slice bounds and loop parts rely on that.
ErrPtr CheckAll(Task& task, LoopCheckState& state, std::initializer_list<Node*> nodes) {
  for (Node* n : nodes) {
    if (ErrPtr err = RunStmtCheck(task, state, n)) return err;
  }
  return nullptr;
}

// The name is looked up first, then the arguments are checked, and the function's own check runs
// last, so it sees arguments that have already passed.
ErrPtr RunCallExprCheck(Task& task, LoopCheckState& state, CallExpr& call) {
  if (task.GetFuncCall(call.Name) == nullptr) {
    return task.NewRunError(call.NamePos, absl::StrCat("unsupported func: `", call.Name, "`"));
  }
  for (Node* p : call.Param) {
    if (ErrPtr err = RunStmtCheck(task, state, p)) {
      // An argument's error gains the position of the enclosing call: len(unknown()) reports 1:5
      // first and then 1:1.
      err->ChainAppend(task.Name(), call.NamePos);
      return err;
    }
  }
  // Run functions and check functions sit in separate tables, so a callable name can still lack a
  // check; that is an error, not a pass.
  if (const FuncCheck* check = task.GetFuncCheck(call.Name)) return (*check)(task, call);
  return task.NewRunError(call.NamePos,
                          absl::StrCat("not found check for func: `", call.Name, "`"));
}

// Rejects just the literals that can be ruled out as map keys without running. An identifier such
// as k in {k: 1} passes, because its value is not known yet.
bool IsNonTextLiteral(const Node* n) {
  switch (n ? n->Type() : NodeType::kInvalid) {
    case NodeType::kIntLiteral:
    case NodeType::kFloatLiteral:
    case NodeType::kBoolLiteral:
    case NodeType::kNilLiteral:
    case NodeType::kListLiteral:
    case NodeType::kMapLiteral: return true;
    default: return false;
  }
}

// Walks one node and its children, returning the first error found. Kinds without a case below
// have nothing to check here and pass.
ErrPtr RunStmtCheck(Task& task, LoopCheckState& state, Node* node) {
  if (node == nullptr) return nullptr;
  switch (node->Type()) {
    case NodeType::kListLiteral: {
      ListLiteral& l = node->AsListLiteral();
      for (Node* e : l.List) {
        if (ErrPtr err = RunStmtCheck(task, state, e)) {
          // Lists add their bracket's position to an element's error, as calls do; maps, operators
          // and slices hand errors on unchanged.
          err->ChainAppend(task.Name(), l.LBracket);
          return err;
        }
      }
      return nullptr;
    }
    case NodeType::kMapLiteral:
      for (auto& [k, v] : node->AsMapLiteral().KeyValeList) {
        if (IsNonTextLiteral(k)) return task.NewRunError(NodeStartPos(k), "map key expect string");
        if (ErrPtr err = CheckAll(task, state, {k, v})) return err;
      }
      return nullptr;
    case NodeType::kInExpr: {
      InExpr& e = node->AsInExpr();
      // The right side goes first, so its error is the one reported when both sides are wrong.
      return CheckAll(task, state, {e.RHS, e.LHS});
    }
    case NodeType::kParenExpr: return RunStmtCheck(task, state, node->AsParenExpr().Param);
    case NodeType::kAttrExpr: {
      AttrExpr& e = node->AsAttrExpr();
      return CheckAll(task, state, {e.Obj, e.Attr});
    }
    case NodeType::kIndexExpr:
      for (Node* i : node->AsIndexExpr().Index) {
        if (ErrPtr err = RunStmtCheck(task, state, i)) return err;
      }
      return nullptr;
    case NodeType::kUnaryExpr: return RunStmtCheck(task, state, node->AsUnaryExpr().RHS);
    case NodeType::kArithmeticExpr: {
      ArithmeticExpr& e = node->AsArithmeticExpr();
      return CheckAll(task, state, {e.LHS, e.RHS});
    }
    case NodeType::kConditionalExpr: {
      ConditionalExpr& e = node->AsConditionalExpr();
      return CheckAll(task, state, {e.LHS, e.RHS});
    }
    case NodeType::kAssignmentExpr: {
      AssignmentExpr& e = node->AsAssignmentExpr();
      if (ErrPtr err = CheckStmts(task, state, e.LHS)) return err;
      return CheckStmts(task, state, e.RHS);
    }
    case NodeType::kCallExpr: return RunCallExprCheck(task, state, node->AsCallExpr());
    case NodeType::kSliceExpr: {
      SliceExpr& e = node->AsSliceExpr();
      return CheckAll(task, state, {e.Obj, e.Start, e.End, e.Step});
    }
    case NodeType::kIfelseStmt: {
      IfelseStmt& s = node->AsIfelseStmt();
      // This scope spans the whole chain, around the conditions and the separate scope of each
      // block.
      ScopeGuard scope(task);
      for (IfStmtElem& e : s.IfList) {
        if (ErrPtr err = RunStmtCheck(task, state, e.Condition)) return err;
        if (ErrPtr err = CheckBlock(task, state, e.Block)) return err;
      }
      // The else statements go straight to CheckStmts, so their scope is opened here rather than
      // by CheckBlock.
      ScopeGuard else_scope(task);
      if (s.Else != nullptr) return CheckStmts(task, state, s.Else->Stmts);
      return nullptr;
    }
    case NodeType::kForStmt: {
      ForStmt& s = node->AsForStmt();
      ScopeGuard scope(task);
      if (ErrPtr err = CheckAll(task, state, {s.Init, s.Cond})) return err;
      ++state.loops;
      // The result is held instead of returned at once, so that the loop count is lowered on
      // failure too. The step expression is checked after the body and outside the body's scope.
      ErrPtr err = CheckBlock(task, state, s.Body);
      if (err == nullptr) err = RunStmtCheck(task, state, s.Loop);
      --state.loops;
      return err;
    }
    case NodeType::kForInStmt: {
      ForInStmt& s = node->AsForInStmt();
      ScopeGuard scope(task);
      if (s.Varb == nullptr || s.Varb->Type() != NodeType::kIdentifier) {
        return task.NewRunError(
            s.ForPos, absl::StrFormat("varb node type expect identifier, but %s",
                                   String(s.Varb ? s.Varb->Type() : NodeType::kInvalid)));
      }
      // The iterated expression is checked before the count rises, as it is not part of the loop
      // body.
      if (ErrPtr err = RunStmtCheck(task, state, s.Iter)) return err;
      ++state.loops;
      ErrPtr err = CheckBlock(task, state, s.Body);
      --state.loops;
      return err;
    }
    case NodeType::kContinueStmt:
      if (state.loops > 0) return nullptr;
      return task.NewRunError(node->AsContinueStmt().Start, "continue not in loop");
    case NodeType::kBreakStmt:
      if (state.loops > 0) return nullptr;
      return task.NewRunError(node->AsBreakStmt().Start, "break not in loop");
    default: return nullptr;
  }
}

}  // namespace

// Runs the pass on a leased task. A script without a tree passes and ends up with whatever empty
// list the task holds.
ErrPtr Script::Check(const FuncCheckTable& funcCheck) {
  TaskLease lease;
  Task& t = *lease.task;
  // The task's registers, tables, flags and collected calls are set up before the first statement,
  // so none of them carries over from an earlier use.
  t.Regs.Reset();
  t.funcCall_ = FuncCall.get();
  t.funcCheck_ = &funcCheck;
  t.callRef_.clear();
  t.loopBreak_ = t.loopContinue_ = t.procExit_ = false;
  t.name_ = Name;
  LoopCheckState state;
  if (Tree != nullptr) {
    if (ErrPtr err = CheckStmts(t, state, Tree->stmts())) return err;
  }
  // Reached only when all statements passed; after an error CallRef keeps its former value. The
  // linker later walks this list.
  CallRef = std::move(t.callRef_);
  return nullptr;
}

}  // namespace qv::script
