/*
 * Turns parameter descriptions and a C++ body into a function that scripts can call. WrapFnCheck
 * validates the descriptions once and returns a check step, which rearranges the arguments of a
 * call into one slot per parameter and tests the literals among them. WrapFnCall returns the call
 * step, which evaluates the slots in order, fills in defaults, tests the types and runs the body.
 * The check step must come first, since the call step reads arguments by parameter position.
 * normalizeFuncArgsDeprecated is a separate route that works from plain names and stores bare
 * expressions in the slots.
 */
#include "scripthost/builtin.h"

#include <algorithm>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "scripthost/helpers.h"

namespace qv::scripthost {

using script::CallExpr;
using script::DType;
using script::Node;
using script::NodeType;
using script::Task;
using script::Value;

// For errors about the call as a whole, such as a missing argument, where there is no argument
// node to point at.
ErrPtr ErrAtName(const Task& task, const CallExpr& call, std::string_view msg) {
  return task.NewRunError(call.NamePos, msg);
}

ErrPtr ErrAt(const Task& task, const Node* node, std::string_view msg) {
  return task.NewRunError(script::NodeStartPos(node), msg);
}

namespace {

using Params = std::vector<std::shared_ptr<const Param>>;

// A parameter with an empty type list accepts nothing.
bool Accepts(const Param& p, DType t) {
  return std::find(p.Type.begin(), p.Type.end(), t) != p.Type.end();
}

// The DType of a literal node; invalid for every other node.
DType LiteralType(const Node* n) {
  switch (n->Type()) {
    case NodeType::kStringLiteral:
      return DType::kStr;
    case NodeType::kIntLiteral:
      return DType::kInt;
    case NodeType::kFloatLiteral:
      return DType::kFloat;
    case NodeType::kBoolLiteral:
      return DType::kBool;
    case NodeType::kNilLiteral:
      return DType::kNil;
    case NodeType::kListLiteral:
      return DType::kList;
    case NodeType::kMapLiteral:
      return DType::kMap;
    default:
      return DType::kInvalid;
  }
}

// Only literals can be judged before the script runs. A literal 1 for a string parameter fails
// here, while a variable or a named argument passes and is tested in getParam.
bool LiteralFits(const Param& p, const Node* n) {
  DType t = LiteralType(n);
  return t == DType::kInvalid || Accepts(p, t);
}

bool IsAssign(const Node* n) { return n != nullptr && n->Type() == NodeType::kAssignmentExpr; }

// Looking at the last entry is enough, because WrapFnCheck refuses a variable parameter anywhere
// else.
bool LastIsVariadic(const Params& params) { return !params.empty() && params.back()->VariableP; }

}  // namespace

// Puts positional arguments in their own position and named ones at the index found in names. A
// named argument keeps its whole assignment node in the slot. call.Param is replaced only on
// success, so a failed check leaves the call as it was.
ErrPtr normalizeFuncParams(Task& task, const std::map<std::string, size_t>& names,
                           const Params& params, CallExpr& call) {
  const size_t n = names.size();
  const size_t k = call.Param.size();
  const bool variadic = LastIsVariadic(params);
  if (!variadic && k > n) return ErrAtName(task, call, "too many parameters");
  // There are more slots than parameters only for a variadic call: with parameters a and b..., the
  // call f(1, 2, 3) has n = 2, k = 3 and three slots.
  std::vector<Node*> slots(std::max(k, n), nullptr);
  bool named = false;
  for (size_t i = 0; i < k; ++i) {
    Node* arg = call.Param[i];
    if (IsAssign(arg)) {
      const auto& a = arg->AsAssignmentExpr();
      if (a.LHS.size() != 1 || a.LHS[0]->Type() != NodeType::kIdentifier) {
        return ErrAt(task, arg, "named parameter must be an identifier");
      }
      auto it = names.find(a.LHS[0]->AsIdentifier().Name);
      if (it == names.end()) return ErrAt(task, arg, "unknown named parameter");
      slots[it->second] = arg;
      named = true;
      continue;
    }
    // After a named argument, the position in the call no longer tells which parameter is meant.
    if (named) return ErrAt(task, arg, "positional parameter should not follow keyword parameter");
    slots[i] = arg;
  }
  // Optional and variable parameters may stay null; getParam and getVarParam read null as a
  // request for the default.
  for (size_t i = 0; i < params.size() && i < slots.size(); ++i) {
    if (!params[i]->Optional && !params[i]->VariableP && slots[i] == nullptr) {
      return ErrAtName(task, call,
                       absl::StrCat("missing required parameter `", params[i]->Name, "`"));
    }
  }
  // Extra positional values cannot be combined with names, even for a variadic function: with a
  // and b..., f(1, 2, b=[3]) has k = 3 against n = 2 and is refused.
  if (named && k > n) return ErrAtName(task, call, "too many parameters");
  call.Param = std::move(slots);
  return nullptr;
}

ErrPtr checkParams(Task& task, const CallExpr& call, const Params& params) {
  // The number of fixed parameters, which is also the index of the first variadic argument.
  const size_t v = LastIsVariadic(params) ? params.size() - 1 : params.size();
  for (size_t i = 0; i < v && i < call.Param.size(); ++i) {
    const Node* n = call.Param[i];
    if (n != nullptr && !LiteralFits(*params[i], n)) return ErrAt(task, n, "unexpected data type");
  }
  // Nothing more to test when there is no variable parameter or the call has no slot for it.
  if (v == params.size() || v >= call.Param.size()) return nullptr;
  const Param& p = *params[v];
  const Node* first = call.Param[v];
  if (first == nullptr) return nullptr;
  if (IsAssign(first)) {
    const auto& a = first->AsAssignmentExpr();
    const Node* rhs = a.RHS.empty() ? nullptr : a.RHS[0];
    if (rhs != nullptr && rhs->Type() == NodeType::kNilLiteral) return nullptr;
    // The types of a variable parameter describe its elements, so the items of the list are tested
    // and not the list itself.
    if (rhs != nullptr && rhs->Type() == NodeType::kListLiteral) {
      for (const Node* e : rhs->AsListLiteral().List) {
        if (!LiteralFits(p, e)) return ErrAt(task, first, "unexpected data type");
      }
      return nullptr;
    }
    // A named variable parameter must be written as a literal list or nil: b=x is refused here
    // even if x would hold a list at run time.
    return ErrAt(task, first,
                 "unexpected data type, for named variable parameter only list and nil are "
                 "supported");
  }
  for (size_t i = v; i < call.Param.size(); ++i) {
    const Node* n = call.Param[i];
    // The error points at the first variadic argument, whichever one does not fit.
    if (n != nullptr && !LiteralFits(p, n)) return ErrAt(task, first, "unexpected data type");
  }
  return nullptr;
}

ErrPtr getParam(Task& task, const Param& p, const Node* node, Value* out) {
  // The default is not tested for type here, because WrapFnCheck has already tested what
  // DefaultVal returns.
  if (node == nullptr) {
    *out = p.DefaultVal ? p.DefaultVal() : Value::Nil();
    return nullptr;
  }
  if (ErrPtr err = script::RunStmt(task, node, out)) return err;
  if (!Accepts(p, out->type)) {
    return ErrAt(task, node, absl::StrFormat("parameter %s: type not match", p.Name));
  }
  return nullptr;
}

// On success the result is a list in every case: the default, the list given by name, or a new
// list of the positional values. A nil default or a named nil becomes an empty list, so the body
// need not handle nil.
ErrPtr getVarParam(Task& task, const Param& p, const std::vector<Node*>& nodes, Value* out) {
  const Node* first = nodes.empty() ? nullptr : nodes.front();
  if (first == nullptr) {
    Value d = p.DefaultVal ? p.DefaultVal() : Value::Nil();
    if (d.type == DType::kList) {
      *out = std::move(d);
    } else {
      *out = {script::NewList(), DType::kList};
    }
    return nullptr;
  }
  if (IsAssign(first)) {
    Value v;
    if (ErrPtr err = script::RunStmt(task, first, &v)) return err;
    if (v.type == DType::kNil) {
      *out = {script::NewList(), DType::kList};
      return nullptr;
    }
    if (v.type != DType::kList) {
      return ErrAt(task, first, absl::StrFormat("parameter %s: type not match", p.Name));
    }
    *out = std::move(v);
    return nullptr;
  }
  script::ListPtr list = script::NewList();
  // Evaluates in call order and stops at the first error, so later arguments are not run.
  for (const Node* n : nodes) {
    Value v;
    if (ErrPtr err = script::RunStmt(task, n, &v)) return err;
    if (!Accepts(p, v.type)) {
      return ErrAt(task, n, absl::StrFormat("parameter %s element: type not match", p.Name));
    }
    list->items.push_back(std::move(v.v));
  }
  *out = {std::move(list), DType::kList};
  return nullptr;
}

// Errors returned here concern the function's own definition and not a script's call. Since
// duplicate names are refused, names has exactly one entry per parameter, which
// normalizeFuncParams relies on when it compares sizes.
absl::StatusOr<script::FuncCheck> WrapFnCheck(Params params) {
  std::map<std::string, size_t> names;
  bool optional_seen = false;
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = *params[i];
    if (!names.emplace(p.Name, i).second) {
      return absl::InvalidArgumentError(absl::StrCat("duplicate parameter name: ", p.Name));
    }
    if (p.VariableP) {
      if (i + 1 != params.size()) {
        return absl::InvalidArgumentError(
            absl::StrFormat("parameter %s: variable parameter should be the last one", p.Name));
      }
      if (!p.DefaultVal) {
        return absl::InvalidArgumentError(
            absl::StrFormat("parameter %s: variable parameter should have default value", p.Name));
      }
      Value d = p.DefaultVal();
      if (d.type != DType::kNil && d.type != DType::kList) {
        return absl::InvalidArgumentError(
            absl::StrFormat("parameter %s: default value type not match", p.Name));
      }
      if (d.type == DType::kList) {
        // Each element is tested now because getVarParam hands out a default list without looking
        // inside it.
        for (const script::Elem& e : std::get<script::ListPtr>(d.v)->items) {
          if (!Accepts(p, script::DectDataType(e))) {
            return absl::InvalidArgumentError(
                absl::StrFormat("parameter %s: default value data type not match", p.Name));
          }
        }
      }
      optional_seen = true;
    } else if (p.Optional) {
      if (!p.DefaultVal) {
        return absl::InvalidArgumentError(
            absl::StrFormat("parameter %s: optional parameter should have default value", p.Name));
      }
      Value d = p.DefaultVal();
      // A Value carries its type tag apart from its content, so the two can disagree, as with an
      // integer tagged kStr. A body that trusted the tag would then read the wrong alternative.
      if (script::DectDataType(d.v) != d.type) {
        return absl::InvalidArgumentError(
            absl::StrFormat("parameter %s: value type not match", p.Name));
      }
      if (!Accepts(p, d.type)) {
        return absl::InvalidArgumentError(
            absl::StrFormat("parameter %s: default value data type not match", p.Name));
      }
      optional_seen = true;
    } else if (optional_seen) {
      // Without this rule, a positional call could not leave out the optional parameter and still
      // reach the required one behind it.
      return absl::InvalidArgumentError(absl::StrFormat(
          "parameter %s: required parameter should not follow optional parameter", p.Name));
    }
  }
  return script::FuncCheck(
      [names = std::move(names), params = std::move(params)](Task& task, CallExpr& call) -> ErrPtr {
        if (ErrPtr err = normalizeFuncParams(task, names, params, call)) return err;
        return checkParams(task, call, params);
      });
}

// The body gets one value per parameter, with the variadic ones packed into a list. With a and
// b..., the call f(1, 2, 3) gives args 1, [2, 3] and a trailing nil, as args is sized by the
// number of slots; the body should therefore go by parameter index and not by args.size().
script::FuncCall WrapFnCall(FnCall body, Params params) {
  return [body = std::move(body), params = std::move(params)](Task& task,
                                                              const CallExpr& call) -> ErrPtr {
    std::vector<Value> args(call.Param.size(), Value::Nil());
    const bool variadic = LastIsVariadic(params);
    const size_t fixed = variadic ? params.size() - 1 : params.size();
    for (size_t i = 0; i < fixed; ++i) {
      const Node* slot = i < call.Param.size() ? call.Param[i] : nullptr;
      // After the check step each parameter has a slot; this and the bounds test above cover a
      // call with fewer slots than parameters.
      if (i >= args.size()) args.resize(i + 1);
      if (ErrPtr err = getParam(task, *params[i], slot, &args[i])) return err;
    }
    if (variadic) {
      std::vector<Node*> rest;
      if (fixed < call.Param.size()) {
        rest.assign(call.Param.begin() + static_cast<ptrdiff_t>(fixed), call.Param.end());
      }
      // A null first node tells getVarParam that the argument was left out.
      if (rest.empty()) rest.push_back(nullptr);
      if (fixed >= args.size()) args.resize(fixed + 1);
      if (ErrPtr err = getVarParam(task, *params[fixed], rest, &args[fixed])) return err;
    }
    return body(task, call, args);
  };
}

absl::StatusOr<std::shared_ptr<const Function>> NewFunc(std::string name, Params params,
                                                        FnCall body,
                                                        std::shared_ptr<const PLDoc> doc_zh,
                                                        std::shared_ptr<const PLDoc> doc_en) {
  // The definition is validated before the Function is built, so a bad one gives a status and no
  // half-filled object.
  auto check = WrapFnCheck(params);
  if (!check.ok()) return check.status();
  auto f = std::make_shared<Function>();
  f->Name = std::move(name);
  f->Check = *std::move(check);
  f->Call = WrapFnCall(std::move(body), params);
  // Moved last, because the check and call steps above each take their own copy of the vector; the
  // Param objects are shared among them.
  f->Args = std::move(params);
  f->Doc[0] = std::move(doc_zh);
  f->Doc[1] = std::move(doc_en);
  return std::shared_ptr<const Function>(std::move(f));
}

// Leaves call.Param with exactly one slot per name. A slot may be null for a parameter that was
// left out and is not required, so whoever reads the slots must test for that. Errors carry no
// script position, and on error the call is unchanged.
absl::Status normalizeFuncArgsDeprecated(CallExpr& call, const std::vector<std::string>& names,
                                         int required) {
  const size_t m = names.size();
  // A negative or too large count means that all are required: with three names, -1 gives r = 3,
  // while 1 requires only the first.
  const size_t r = required < 0 || static_cast<size_t>(required) > m ? m : required;
  if (call.Param.size() > m) {
    return absl::InvalidArgumentError("the number of parameters does not match");
  }
  std::map<std::string, size_t, std::less<>> index;
  for (size_t i = 0; i < m; ++i) index[names[i]] = i;
  std::vector<Node*> slots(m, nullptr);
  bool named = false;
  for (size_t i = 0; i < call.Param.size(); ++i) {
    Node* arg = call.Param[i];
    if (!IsAssign(arg)) {
      if (named) {
        return absl::InvalidArgumentError("positional arguments cannot follow keyword arguments");
      }
      slots[i] = arg;
      continue;
    }
    named = true;
    const auto& a = arg->AsAssignmentExpr();
    auto key = getKeyName(a.LHS.empty() ? nullptr : a.LHS[0]);
    if (!key.ok()) return key.status();
    auto it = index.find(*key);
    if (it == index.end()) {
      return absl::InvalidArgumentError(absl::StrFormat("argument %s does not exist", *key));
    }
    // Stores the bare right-hand side, unlike normalizeFuncParams, so named and positional
    // arguments look the same afterwards.
    slots[it->second] = a.RHS.empty() ? nullptr : a.RHS[0];
  }
  for (size_t i = 0; i < r; ++i) {
    if (slots[i] == nullptr) {
      return absl::InvalidArgumentError(absl::StrFormat("parameter %s is required", names[i]));
    }
  }
  call.Param = std::move(slots);
  return absl::OkStatus();
}

}  // namespace qv::scripthost
