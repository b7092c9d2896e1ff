/*
 * Runs a parsed script by walking its syntax tree. Script::Run() and RefRun() lease a task, reset
 * its state and pass the top-level statements to RunStmts(); RunStmt() then picks the evaluator
 * for a node, and the evaluators call back into it for their operands. Results travel through an
 * out pointer that starts as void, and errors come back as a non-null ErrPtr. Break, continue and
 * exit are flags on the task: statement lists stop when StmtRetrun() reports one, and the
 * enclosing loop clears the flags meant for it.
 */
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/go_utf8.h"
#include "script/ops.h"
#include "script/script.h"

namespace qv::script {
namespace {

// Ties a variable scope to a C++ block. The evaluators return early on errors, and the destructor
// closes the scope on those paths as well.
struct ScopeGuard {
  explicit ScopeGuard(Task& t) : task(t) { task.StackEnterNew(); }
  ~ScopeGuard() { task.StackExitCur(); }
  Task& task;
};

struct RegsGuard {
  ~RegsGuard() { task.Regs.Reset(); }
  Task& task;
};

ErrPtr Err(Task& t, const LnColPos& pos, std::string_view msg) { return t.NewRunError(pos, msg); }

ErrPtr RunBlock(Task& task, const BlockStmt& block) {
  ScopeGuard scope(task);
  return RunStmts(task, block.Stmts);
}

// The loop flags after one iteration: true when the loop ends.
bool LoopEnds(Task& task) {
  // Clearing the flag here confines a break to the innermost loop; an outer loop would otherwise
  // end too.
  if (task.loopBreak_) {
    task.loopBreak_ = false;
    return true;
  }
  // A continue has done its work once the body has stopped. It is cleared before StmtRetrun() is
  // asked, so it neither ends the loop nor reaches the next iteration.
  task.loopContinue_ = false;
  return task.StmtRetrun();
}

ErrPtr RunIfElseStmt(Task& task, const IfelseStmt& s) {
  ScopeGuard scope(task);
  // Conditions are evaluated in order, in the scope of the whole statement, and none after the
  // first true one. The chosen block gets a further scope nested in that one.
  for (const IfStmtElem& e : s.IfList) {
    Value c;
    if (ErrPtr err = RunStmt(task, e.Condition, &c)) return err;
    if (condTrue(c)) return RunBlock(task, e.Block);
  }
  if (s.Else != nullptr) return RunBlock(task, *s.Else);
  return nullptr;
}

ErrPtr RunForStmt(Task& task, const ForStmt& s) {
  // This scope spans the whole loop, so names set by Init live across iterations, while RunBlock()
  // gives the body a new scope each time.
  ScopeGuard scope(task);
  Value tmp;
  if (ErrPtr err = RunStmt(task, s.Init, &tmp)) return err;
  while (true) {
    // Without a condition the loop runs until a break, an exit or an error.
    if (s.Cond != nullptr) {
      Value c;
      if (ErrPtr err = RunStmt(task, s.Cond, &c)) return err;
      if (!condTrue(c)) break;
    }
    if (ErrPtr err = RunBlock(task, s.Body)) return err;
    if (LoopEnds(task)) break;
    // The step also runs after a continue, but not after a break, which has left the loop above.
    if (ErrPtr err = RunStmt(task, s.Loop, &tmp)) return err;
  }
  return nullptr;
}

ErrPtr RunForInStmt(Task& task, const ForInStmt& s) {
  ScopeGuard stmt_scope(task);
  Value iter;
  if (ErrPtr err = RunStmt(task, s.Iter, &iter)) return err;
  if (s.Varb == nullptr || s.Varb->Type() != NodeType::kIdentifier) {
    return Err(task, s.ForPos,
               absl::StrFormat("varb node type expect identifier, but %s",
                            String(s.Varb ? s.Varb->Type() : NodeType::kInvalid)));
  }
  const std::string& name = s.Varb->AsIdentifier().Name;
  // One scope serves all turns. It is emptied at the start of each, before the loop variable is
  // bound, so names set in one turn are gone in the next.
  ScopeGuard body_scope(task);
  // Binds the loop variable, runs the body; true when the loop ends.
  auto turn = [&](Elem v, DType t, ErrPtr* err) {
    task.StackClear();
    task.SetVarb(name, std::move(v), t);
    *err = RunStmts(task, s.Body.Stmts);
    // An error also ends the loop. It stays in err, which the cases below return after leaving
    // their loops; after an ordinary break that is null.
    return *err != nullptr || LoopEnds(task);
  };
  ErrPtr err;
  switch (iter.type) {
    case DType::kStr: {
      // The view points into iter, a local copy of the value, so the body may reassign the
      // variable it came from without disturbing the loop.
      std::string_view text = std::get<std::string>(iter.v);
      while (!text.empty()) {
        // Steps by character, not by byte: "é" takes two bytes but makes one turn.
        base::DecodedRune r = base::DecodeRune(text);
        std::string ch;
        base::AppendRune(&ch, r.rune);
        text.remove_prefix(r.size);
        if (turn(std::move(ch), DType::kStr, &err)) break;
      }
      return err;
    }
    case DType::kList: {
      const ListPtr list = std::get<ListPtr>(iter.v);
      // The count is taken once, so items the body appends are not visited. A null list counts as
      // empty, and the n check then keeps the loop from touching it.
      size_t n = list ? list->items.size() : 0;
      // The body may shrink the list through a built-in: re-check each turn.
      for (size_t i = 0; i < n && i < list->items.size(); ++i) {
        // A copy, because the list must keep its element when the value is moved into the loop
        // variable.
        Elem e = list->items[i];
        DType t = DectDataType(e);
        if (t == DType::kInvalid) return Err(task, NodeStartPos(s.Iter), "inner type error");
        if (turn(std::move(e), t, &err)) break;
      }
      return err;
    }
    case DType::kMap: {
      const MapPtr map = std::get<MapPtr>(iter.v);
      if (map == nullptr) return nullptr;
      // A snapshot of the keys: the body may add or delete keys.
      std::vector<std::string> keys;
      keys.reserve(map->items.size());
      for (const auto& [k, v] : map->items) keys.push_back(k);
      for (std::string& k : keys) {
        // Skips a key that an earlier turn has deleted. Keys added meanwhile are not in the
        // snapshot and get no turn.
        if (!map->items.contains(k)) continue;
        if (turn(std::move(k), DType::kStr, &err)) break;
      }
      return err;
    }
    default:
      return Err(task, NodeStartPos(s.Iter),
                 absl::StrFormat("unsupported type: %s, not iter value", String(iter.type)));
  }
}

// The element an index names; negative indexes count from the end.
ErrPtr ListSlot(Task& task, const LnColPos& at, List& l, const Value& k, Elem** slot) {
  if (k.type != DType::kInt) return Err(task, at, "key type is not int");
  int64_t i = std::get<int64_t>(k.v);
  // With three items, -1 becomes 2, the last one, while -4 becomes -1 and is rejected below.
  if (i < 0) i += static_cast<int64_t>(l.items.size());
  if (i < 0 || static_cast<uint64_t>(i) >= l.items.size()) {
    return Err(task, at, "list index out of range");
  }
  *slot = &l.items[static_cast<size_t>(i)];
  return nullptr;
}

// The object of an index expression as a value; a missing name is an error.
ErrPtr IndexObject(Task& task, const IndexExpr& e, Value* obj) {
  if (e.Obj == nullptr || e.Obj->Type() != NodeType::kIdentifier) {
    return Err(task, e.LBracket.empty() ? kInvalidLnColPos : e.LBracket[0],
               "index expression without object");
  }
  const Identifier& id = e.Obj->AsIdentifier();
  // Stricter than RunStmt(), where an unknown name simply reads as nil.
  if (!task.Lookup(AliasName(id.Name), obj)) return Err(task, id.Start, "key not found");
  return nullptr;
}

// Follows the indexes one level at a time, with cur holding the container reached so far. Each
// index expression is evaluated just before it is used, so an early return leaves the later ones
// unevaluated.
ErrPtr SearchListAndMap(Task& task, Elem cur, const std::vector<Node*>& index, Value* out) {
  for (const Node* idx : index) {
    Value k;
    if (ErrPtr err = RunStmt(task, idx, &k)) return err;
    LnColPos at = NodeStartPos(idx);
    if (auto* l = std::get_if<ListPtr>(&cur); l != nullptr && *l != nullptr) {
      Elem* slot;
      if (ErrPtr err = ListSlot(task, at, **l, k, &slot)) return err;
      // Copied out first, because slot points into the container that cur holds. Assigning to cur
      // directly could release that container while its element is still being read.
      Elem next = *slot;
      cur = std::move(next);
    } else if (auto* m = std::get_if<MapPtr>(&cur); m != nullptr && *m != nullptr) {
      if (k.type != DType::kStr) return Err(task, at, "key type is not string");
      auto it = (*m)->items.find(std::get<std::string>(k.v));
      // An absent map key ends the walk with nil, whatever indexes follow: m["a"]["b"] is nil if
      // "a" is absent. A list index out of range is an error instead.
      if (it == (*m)->items.end()) {
        *out = Value::Nil();
        return nullptr;
      }
      Elem next = it->second;
      cur = std::move(next);
    } else {
      return Err(task, at, "not found");
    }
  }
  *out = Value::Of(std::move(cur));
  return nullptr;
}

ErrPtr RunIndexExprGet(Task& task, const IndexExpr& e, Value* out) {
  Value obj;
  if (ErrPtr err = IndexObject(task, e, &obj)) return err;
  // Only the outermost object is checked here. A deeper value that cannot be indexed gets "not
  // found" from SearchListAndMap().
  if (obj.type != DType::kList && obj.type != DType::kMap) {
    return Err(task, e.Obj->AsIdentifier().Start,
               absl::StrFormat("unindexable type: %s", String(obj.type)));
  }
  return SearchListAndMap(task, std::move(obj.v), e.Index, out);
}

// Walks like SearchListAndMap() but stores val at the last index. cur shares the container with
// the script's variable, so the change is visible there without setting the variable again.
ErrPtr ChangeListOrMapValue(Task& task, Elem cur, const std::vector<Node*>& index,
                            const Value& val) {
  for (size_t n = 0; n < index.size(); ++n) {
    const Node* idx = index[n];
    bool last = n + 1 == index.size();
    Value k;
    if (ErrPtr err = RunStmt(task, idx, &k)) return err;
    LnColPos at = NodeStartPos(idx);
    if (auto* l = std::get_if<ListPtr>(&cur); l != nullptr && *l != nullptr) {
      Elem* slot;
      if (ErrPtr err = ListSlot(task, at, **l, k, &slot)) return err;
      if (last) {
        *slot = val.v;
        return nullptr;
      }
      Elem next = *slot;
      cur = std::move(next);
    } else if (auto* m = std::get_if<MapPtr>(&cur); m != nullptr && *m != nullptr) {
      if (k.type != DType::kStr) return Err(task, at, "key type is not string");
      std::string& key = std::get<std::string>(k.v);
      if (last) {
        (*m)->items.insert_or_assign(std::move(key), val.v);
        return nullptr;
      }
      auto it = (*m)->items.find(key);
      // Only the last key may be new. With no "a" in m, m["a"] = 1 creates it, but m["a"]["b"] = 1
      // fails because intermediate levels are not created.
      if (it == (*m)->items.end()) return Err(task, at, "key not found");
      Elem next = it->second;
      cur = std::move(next);
    } else {
      return Err(task, at, "obj not map or list");
    }
  }
  return nullptr;
}

ErrPtr RunAssignmentExpr(Task& task, const AssignmentExpr& e, Value* out) {
  if (e.LHS.size() != 1 || e.RHS.size() != 1) {
    return Err(task, e.OpPos,
               "it does not support assigning values to multiple variables at the same time");
  }
  Value val;
  // The right side runs first, before the operator or the target is looked at, so its side effects
  // happen even if the assignment then fails.
  if (ErrPtr err = RunStmt(task, e.RHS[0], &val)) return err;
  // Empty for a plain "=", which the cases below use to tell it from a compound assignment.
  std::string_view arith;
  if (e.Op != "=") {
    arith = AssignToArithOp(e.Op);
    if (arith.empty()) return Err(task, e.OpPos, "unsupported op");
  }
  const Node* target = e.LHS[0];
  switch (target ? target->Type() : NodeType::kInvalid) {
    case NodeType::kIdentifier: {
      std::string_view name = AliasName(target->AsIdentifier().Name);
      if (!arith.empty()) {
        Value cur;
        // A compound assignment to an unknown name yields nil and does not define the name.
        if (!task.Lookup(name, &cur)) {
          *out = Value::Nil();
          return nullptr;
        }
        Value res;
        if (std::string msg = ArithOp(arith, cur, val, &res); !msg.empty()) {
          return Err(task, e.OpPos, msg);
        }
        val = std::move(res);
      }
      // The variable gets a copy, since val is then moved out as the value of the whole
      // expression.
      task.SetVarb(name, val.v, val.type);
      *out = std::move(val);
      return nullptr;
    }
    case NodeType::kIndexExpr: {
      const IndexExpr& ie = target->AsIndexExpr();
      Value obj;
      if (ErrPtr err = IndexObject(task, ie, &obj)) return err;
      if (!arith.empty()) {
        Value cur, res;
        // Passes a copy of obj.v, because the write below still needs the object and moves it.
        if (ErrPtr err = SearchListAndMap(task, obj.v, ie.Index, &cur)) return err;
        if (std::string msg = ArithOp(arith, cur, val, &res); !msg.empty()) {
          return Err(task, e.OpPos, msg);
        }
        val = std::move(res);
      }
      if (ErrPtr err = ChangeListOrMapValue(task, std::move(obj.v), ie.Index, val)) return err;
      *out = std::move(val);
      return nullptr;
    }
    default:
      *out = Value::Void();
      return nullptr;
  }
}

ErrPtr RunSliceExpr(Task& task, const SliceExpr& e, Value* out) {
  Value obj, start, end, step;
  if (ErrPtr err = RunStmt(task, e.Obj, &obj)) return err;
  if (ErrPtr err = RunStmt(task, e.Start, &start)) return err;
  if (ErrPtr err = RunStmt(task, e.End, &end)) return err;
  if (ErrPtr err = RunStmt(task, e.Step, &step)) return err;
  int64_t n;
  if (obj.type == DType::kStr) {
    // Strings are measured in bytes, so the bounds are byte offsets.
    n = static_cast<int64_t>(std::get<std::string>(obj.v).size());
  } else if (obj.type == DType::kList && std::get<ListPtr>(obj.v) != nullptr) {
    n = static_cast<int64_t>(std::get<ListPtr>(obj.v)->items.size());
  } else {
    return Err(task, NodeStartPos(e.Obj), "invalid obj type");
  }
  // An omitted part is a null node, which RunStmt() evaluates to void; a written nil is treated
  // the same way.
  auto absent = [](const Value& v) { return v.type == DType::kNil || v.type == DType::kVoid; };
  int64_t st = 1;
  if (!absent(step)) {
    if (step.type != DType::kInt) return Err(task, NodeStartPos(e.Step), "step type must be integer");
    st = std::get<int64_t>(step.v);
    if (st == 0) return Err(task, NodeStartPos(e.Step), "step must be non-zero");
  }
  auto bound = [&](const Value& v, const Node* node, int64_t dflt, std::string_view what,
                   int64_t* res) -> ErrPtr {
    if (absent(v)) {
      *res = dflt;
      return nullptr;
    }
    if (v.type != DType::kInt) {
      return Err(task, NodeStartPos(node), absl::StrFormat("%s type must be integer", what));
    }
    *res = std::get<int64_t>(v.v);
    // Added once, so a far negative bound stays below zero. The loops below do the clamping.
    if (*res < 0) *res += n;
    return nullptr;
  };
  int64_t from, to;
  if (ErrPtr err = bound(start, e.Start, st > 0 ? 0 : n - 1, "start", &from)) return err;
  // The default -1 of a backward slice means "before the first item" and skips the adjustment a
  // written -1 gets. For "abcd"[::-1] the range runs from 3 down to, but excluding, -1 and picks
  // 3, 2, 1, 0.
  if (ErrPtr err = bound(end, e.End, st > 0 ? n : -1, "end", &to)) return err;
  std::vector<int64_t> picks;
  if (st > 0) {
    // Bounds outside the object are clamped, not rejected: [-10:2] on four items gives from = -6,
    // starts at 0 and picks 0 and 1.
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, n); i += st) {
      picks.push_back(i);
      if (st > n) break;  // the next step leaves the range; no overflow
    }
  } else {
    // A start past the end falls back to the last item: [5:0:-2] on four items starts at 3 and
    // picks 3 and 1.
    for (int64_t i = std::min(from, n - 1); i > to && i >= 0; i += st) {
      picks.push_back(i);
      if (st < -n) break;  // as above; -st itself overflows for the smallest step
    }
  }
  if (obj.type == DType::kStr) {
    // Whole bytes: a multi-byte character sliced at its bounds stays intact.
    const std::string& s = std::get<std::string>(obj.v);
    std::string res;
    res.reserve(picks.size());
    for (int64_t i : picks) res.push_back(s[i]);
    *out = {std::move(res), DType::kStr};
  } else {
    const ListPtr& l = std::get<ListPtr>(obj.v);
    // The result is a new list, but nested lists and maps in it are still shared with the source.
    std::vector<Elem> items;
    items.reserve(picks.size());
    for (int64_t i : picks) items.push_back(l->items[i]);
    *out = {NewList(std::move(items)), DType::kList};
  }
  return nullptr;
}

ErrPtr RunMapInitExpr(Task& task, const MapLiteral& e, Value* out) {
  MapPtr m = NewMap();
  for (const auto& [kn, vn] : e.KeyValeList) {
    Value k, v;
    if (ErrPtr err = RunStmt(task, kn, &k)) return err;
    if (k.type != DType::kStr) {
      return Err(task, NodeStartPos(kn), absl::StrFormat("unsupported key data type: %s", String(k.type)));
    }
    if (ErrPtr err = RunStmt(task, vn, &v)) return err;
    // Refuses a value such as a call that returned nothing, which is void.
    if (v.type == DType::kVoid || v.type == DType::kInvalid) {
      return Err(task, NodeStartPos(vn),
                 absl::StrFormat("unsupported value data type: %s", String(v.type)));
    }
    // On a repeated key the later pair wins: {"a": 1, "a": 2} holds 2.
    m->items.insert_or_assign(std::move(std::get<std::string>(k.v)), std::move(v.v));
  }
  *out = {std::move(m), DType::kMap};
  return nullptr;
}

ErrPtr RunCallExpr(Task& task, const CallExpr& call, Value* out) {
  const FuncCall* fn = task.GetFuncCall(call.Name);
  *out = Value::Void();
  // An unknown function yields void, and its arguments are not evaluated.
  if (fn == nullptr) return nullptr;
  RegsGuard regs{task};
  // The function receives the call node, not values, so evaluating the arguments is up to it.
  if (ErrPtr err = (*fn)(task, call)) return err;
  // The first register becomes the value of the call. It has to be copied before the guard resets
  // the registers on return.
  if (task.Regs.Count() > 0) *out = *task.Regs.Get(0);
  return nullptr;
}

ErrPtr RunConditionExpr(Task& task, const ConditionalExpr& e, Value* out) {
  Value l, r;
  if (ErrPtr err = RunStmt(task, e.LHS, &l)) return err;
  // Short-circuits on a boolean left side only: false && x is false without running x. With a left
  // side of another type both operands are evaluated and CondOp() decides.
  if (l.type == DType::kBool) {
    bool b = std::get<bool>(l.v);
    if ((e.Op == "&&" && !b) || (e.Op == "||" && b)) {
      *out = {b, DType::kBool};
      return nullptr;
    }
  }
  if (ErrPtr err = RunStmt(task, e.RHS, &r)) return err;
  if (std::string msg = CondOp(e.Op, l, r, out); !msg.empty()) return Err(task, e.OpPos, msg);
  return nullptr;
}

}  // namespace

// Zero numbers and empty strings, lists and maps are false, and so are nil and void through the
// default case. A string is judged by length alone, so "0" and "false" are true.
bool condTrue(const Value& v) {
  switch (v.type) {
    case DType::kBool: return std::get<bool>(v.v);
    case DType::kInt: return std::get<int64_t>(v.v) != 0;
    case DType::kFloat: return std::get<double>(v.v) != 0;
    case DType::kStr: return !std::get<std::string>(v.v).empty();
    case DType::kList: {
      const auto& l = std::get<ListPtr>(v.v);
      return l != nullptr && !l->items.empty();
    }
    case DType::kMap: {
      const auto& m = std::get<MapPtr>(v.v);
      return m != nullptr && !m->items.empty();
    }
    default: return false;
  }
}

ErrPtr RunStmts(Task& task, const Stmts& stmts) {
  Value tmp;
  for (const Node* stmt : stmts) {
    if (ErrPtr err = RunStmt(task, stmt, &tmp)) {
      // Marks the run as over while the error is handed up. The flag stays behind on the task,
      // which is why RunOn() clears it before a run.
      task.procExit_ = true;
      return err;
    }
    // Checked after each statement, so a break inside an if ends the inner block first, then the
    // loop body, and is finally consumed by LoopEnds().
    if (task.StmtRetrun()) return nullptr;
  }
  return nullptr;
}

ErrPtr RunListInitExpr(Task& task, const ListLiteral& expr, Value* out) {
  std::vector<Elem> items;
  items.reserve(expr.List.size());
  for (const Node* n : expr.List) {
    Value v;
    if (ErrPtr err = RunStmt(task, n, &v)) return err;
    items.push_back(std::move(v.v));
  }
  *out = {NewList(std::move(items)), DType::kList};
  return nullptr;
}

ErrPtr RunArithmeticExpr(Task& task, const ArithmeticExpr& e, Value* out) {
  Value l, r;
  if (ErrPtr err = RunStmt(task, e.LHS, &l)) return err;
  if (ErrPtr err = RunStmt(task, e.RHS, &r)) return err;
  // Operator helpers return a message, empty on success. They are given no position, so the
  // operator's own is added here.
  if (std::string msg = ArithOp(e.Op, l, r, out); !msg.empty()) return Err(task, e.OpPos, msg);
  return nullptr;
}

// Dispatches on the node type. out must not be null, as it is written before anything else;
// statements such as if and for leave it void.
ErrPtr RunStmt(Task& task, const Node* node, Value* out) {
  *out = Value::Void();
  if (node == nullptr) return nullptr;
  switch (node->Type()) {
    case NodeType::kIdentifier:
      if (!task.Lookup(AliasName(node->AsIdentifier().Name), out)) *out = Value::Nil();
      return nullptr;
    case NodeType::kStringLiteral: *out = {node->AsStringLiteral().Val, DType::kStr}; return nullptr;
    case NodeType::kIntLiteral: *out = {node->AsIntegerLiteral().Val, DType::kInt}; return nullptr;
    case NodeType::kFloatLiteral: *out = {node->AsFloatLiteral().Val, DType::kFloat}; return nullptr;
    case NodeType::kBoolLiteral: *out = {node->AsBoolLiteral().Val, DType::kBool}; return nullptr;
    case NodeType::kNilLiteral: *out = Value::Nil(); return nullptr;
    case NodeType::kListLiteral: return RunListInitExpr(task, node->AsListLiteral(), out);
    case NodeType::kMapLiteral: return RunMapInitExpr(task, node->AsMapLiteral(), out);
    case NodeType::kInExpr: {
      const InExpr& e = node->AsInExpr();
      Value x, v;
      if (ErrPtr err = RunStmt(task, e.LHS, &x)) return err;
      if (ErrPtr err = RunStmt(task, e.RHS, &v)) return err;
      if (std::string msg = InOp(x, v, out); !msg.empty()) return Err(task, e.OpPos, msg);
      return nullptr;
    }
    case NodeType::kParenExpr: return RunStmt(task, node->AsParenExpr().Param, out);
    case NodeType::kAttrExpr: return nullptr;
    case NodeType::kIndexExpr: return RunIndexExprGet(task, node->AsIndexExpr(), out);
    case NodeType::kUnaryExpr: {
      const UnaryExpr& e = node->AsUnaryExpr();
      Value v;
      if (ErrPtr err = RunStmt(task, e.RHS, &v)) return err;
      if (std::string msg = UnaryOp(e.Op, v, out); !msg.empty()) return Err(task, e.OpPos, msg);
      return nullptr;
    }
    case NodeType::kArithmeticExpr: return RunArithmeticExpr(task, node->AsArithmeticExpr(), out);
    case NodeType::kConditionalExpr: return RunConditionExpr(task, node->AsConditionalExpr(), out);
    case NodeType::kAssignmentExpr: return RunAssignmentExpr(task, node->AsAssignmentExpr(), out);
    case NodeType::kCallExpr: return RunCallExpr(task, node->AsCallExpr(), out);
    case NodeType::kSliceExpr: return RunSliceExpr(task, node->AsSliceExpr(), out);
    case NodeType::kIfelseStmt: return RunIfElseStmt(task, node->AsIfelseStmt());
    case NodeType::kForStmt: return RunForStmt(task, node->AsForStmt());
    case NodeType::kForInStmt: return RunForInStmt(task, node->AsForInStmt());
    // Just sets the flag. RunStmts() sees it after this statement and skips the rest of the block.
    case NodeType::kContinueStmt: task.loopContinue_ = true; return nullptr;
    case NodeType::kBreakStmt: task.loopBreak_ = true; return nullptr;
    default:
      return Err(task, NodeStartPos(node), absl::StrFormat("unsupported ast node: %s", String(node->Type())));
  }
}

const Stmts& Script::Ast() const {
  // Shared by scripts without a tree, so the returned reference stays valid and running such a
  // script succeeds without doing anything.
  static const Stmts kEmpty;
  return Tree ? Tree->stmts() : kEmpty;
}

namespace {

ErrPtr RunOn(const Script& s, const Input* input, Signal* signal, const std::vector<Opt>& opts) {
  RunContainers containers;  // outlives the task, so its scopes are gone first
  TaskLease lease;
  Task& t = *lease.task;
  // Options come first, so whatever they do to the registers or the fields assigned below is
  // overwritten.
  for (const Opt& o : opts) o(t);
  t.Regs.Reset();
  t.input_ = input;
  t.funcCall_ = s.FuncCall.get();
  t.funcCheck_ = nullptr;
  t.callRef_ = s.CallRef;
  // A run that failed leaves procExit_ set; uncleared, it would stop the next run on the same task
  // after its first statement.
  t.loopBreak_ = t.loopContinue_ = t.procExit_ = false;
  t.signal_ = signal;
  t.name_ = s.Name;
  return RunStmts(t, s.Ast());
}

}  // namespace

ErrPtr Script::Run(const Input* input, Signal* signal, const std::vector<Opt>& options) const {
  return RunOn(*this, input, signal, options);
}

// Runs this script on a task leased for it, with the caller's input and signal but no options. Its
// flags are set on that task, so an exit in here does not stop the caller, which gets just the
// returned error.
ErrPtr Script::RefRun(const Task& caller) const {
  return RunOn(*this, caller.input_, caller.signal_, {});
}

}  // namespace qv::script
