// Point-editing built-ins: add_key, drop, drop_key, drop_origin_data, exit,
// get_key, nullif, rename, set_tag, set_measurement, pt_name and setopt.

#include "absl/strings/str_cat.h"
#include "scripthost/fn_edit_common.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::edit {
namespace {

// Used where the body reads no parameters, so surplus arguments such as in `drop(1, 2)` are
// accepted and ignored.
ErrPtr AcceptAll(Task&, CallExpr&) { return nullptr; }

// A list or map that does not pack goes into the point as its JSON text: one
// whose text would pass the string bound is the run's error.
ErrPtr TextFormFits(Task& t, const CallExpr& c, const script::Elem& v) {
  if (!std::holds_alternative<script::ListPtr>(v) && !std::holds_alternative<script::MapPtr>(v)) {
    return nullptr;
  }
  // The text is built only to see whether it fits and is then discarded. Other conversion failures
  // are let through, and the match is on the exact message, so the wording in ToJson and here must
  // agree.
  auto text = script::ToJson(v);
  if (!text.ok() && text.status().message() == "string too long") {
    return t.NewRunError(c.NamePos, "string too long");
  }
  return nullptr;
}

bool Is(const Node* n, std::initializer_list<NodeType> kinds) {
  if (n == nullptr) return false;
  for (NodeType k : kinds) {
    if (n->Type() == k) return true;
  }
  return false;
}

// Arity, then a key argument first.
script::FuncCheck KeyFirst(size_t lo, size_t hi, std::string message) {
  // The bounds and message are captured by copy because the returned check outlives this call.
  // Arity is tested first, and the empty test guards the access to the first parameter when `lo`
  // is 0.
  return [=](Task& t, CallExpr& c) -> ErrPtr {
    if (ErrPtr err = CheckArity(t, c, lo, hi, message)) return err;
    return c.Param.empty() ? nullptr : CheckKeyArg(t, c.Param[0]);
  };
}

ErrPtr AddKey(Task& t, const CallExpr& c) {
  const std::string key = KeyArg(c.Param[0]);
  // With one argument the value comes from Task::GetKey, which prefers a script variable over the
  // point's key. After `city = "x"`, `add_key(city)` therefore overwrites the point's `city` with
  // x. If neither exists, the point is left alone and only a debug message is written.
  if (c.Param.size() == 1) {
    auto v = t.GetKey(key);
    if (!v.ok()) {
      DebugLog("add_key", v.status().message());
      return nullptr;
    }
    if (ErrPtr err = TextFormFits(t, c, v->Value)) return err;
    addKey2PtWithVal(t.InData(), key, std::move(v->Value), v->DType, 0);
    return nullptr;
  }
  Value v;
  // The value is evaluated and its text form checked before the write, so an error leaves the key
  // unchanged. This call's position is appended to the error's chain.
  if (ErrPtr err = script::RunStmt(t, c.Param[1], &v)) {
    err->ChainAppend(t.Name(), c.NamePos);
    return err;
  }
  if (ErrPtr err = TextFormFits(t, c, v.v)) return err;
  // The last argument is 0 here and 1 in SetTag. With 0 an existing tag is still kept as a tag:
  // adding 5 to tag `t` leaves the text "5".
  addKey2PtWithVal(t.InData(), key, std::move(v.v), v.type, 0);
  return nullptr;
}

// Dropping only marks the point and does not end the script. A failure is logged and the run goes
// on.
ErrPtr Drop(Task& t, const CallExpr&) {
  if (absl::Status st = markPtDrop(t.InData()); !st.ok()) DebugLog("drop", st.message());
  return nullptr;
}

ErrPtr DropOriginData(Task& t, const CallExpr&) {
  deletePtKey(t.InData(), "message");
  return nullptr;
}

ErrPtr Dropkey(Task& t, const CallExpr& c) {
  deletePtKey(t.InData(), KeyArg(c.Param[0]));
  return nullptr;
}

ErrPtr Exit(Task& t, const CallExpr&) {
  // Stopping is a flag on the task and not an error, so the run still counts as successful, and an
  // exit inside a nested block ends the whole script.
  t.SetExit();
  return nullptr;
}

ErrPtr Getkey(Task& t, const CallExpr& c) {
  // Reads the point directly, unlike the one-argument add_key, so a script variable of the same
  // name is ignored.
  auto v = getPtKey(t.InData(), KeyArg(c.Param[0]));
  if (v.ok()) {
    t.Regs.ReturnAppend(std::move(v->v), v->type);
  } else {
    t.Regs.ReturnAppend(std::monostate{}, DType::kNil);
  }
  return nullptr;
}

ErrPtr NullIf(Task& t, const CallExpr& c) {
  const std::string key = KeyArg(c.Param[0]);
  // The comparison uses a script variable first, but the deletion is made on the point. With `code
  // = nil` and a point key `code` of 1, `nullif(code, other)` deletes the point's key.
  auto cur = t.GetKey(key);
  if (!cur.ok()) return nullptr;
  Value cmp = Value::Nil();
  const Node* arg = c.Param[1];
  // Only literals are evaluated. Anything else, such as an identifier, leaves `cmp` as nil and so
  // matches only a nil value.
  if (Is(arg, {NodeType::kStringLiteral, NodeType::kIntLiteral, NodeType::kFloatLiteral,
               NodeType::kBoolLiteral, NodeType::kNilLiteral})) {
    if (script::RunStmt(t, arg, &cmp) != nullptr) cmp = Value::Nil();
  }
  // Types must match as well as values: the integer 200 equals neither the float 200.0 nor the
  // text "200".
  if (script::DeepEqual(cur->Value, cmp.v)) deletePtKey(t.InData(), key);
  return nullptr;
}

ErrPtr RenameChecking(Task& t, CallExpr& c) {
  if (ErrPtr err = CheckArity(t, c, 2, 2, "func %s expected 2 args")) return err;
  if (ErrPtr err = CheckKeyArg(t, c.Param[0])) return err;
  // The old name is held to a stricter rule than the new one, which CheckKeyArg also accepts as a
  // string literal: `rename(b, "a")` is rejected.
  if (!Is(c.Param[1], {NodeType::kIdentifier, NodeType::kAttrExpr})) {
    return ErrAt(t, c.Param[1],
                 absl::StrCat("param key expect Identifier or AttrExpr, got `", KindName(c.Param[1]),
                              "'"));
  }
  return nullptr;
}

// The first argument is the new name and the second the old one. The status is ignored, so
// renaming a missing key changes nothing and raises no error.
ErrPtr Rename(Task& t, const CallExpr& c) {
  (void)renamePtKey(t.InData(), KeyArg(c.Param[0]), KeyArg(c.Param[1]));
  return nullptr;
}

// A second argument of one of `kinds`, else "param type expect <want>, got `%s'".
script::FuncCheck KeyThenOptional(std::initializer_list<NodeType> kinds, std::string want) {
  // The list is copied because the array behind an initializer_list does not outlive the call,
  // while the returned check does.
  std::vector<NodeType> accepted(kinds);
  return [accepted, want](Task& t, CallExpr& c) -> ErrPtr {
    if (ErrPtr err = CheckArity(t, c, 1, 2, "func `%s' expected 1 or 2 args")) return err;
    if (ErrPtr err = CheckKeyArg(t, c.Param[0])) return err;
    if (c.Param.size() < 2) return nullptr;
    const Node* second = c.Param[1];
    for (NodeType k : accepted) {
      // A null second argument never matches, so it falls through to the error.
      if (second != nullptr && second->Type() == k) return nullptr;
    }
    return ErrAt(t, second,
                 absl::StrCat("param type expect ", want, ", got `", KindName(second), "'"));
  };
}

ErrPtr SetTag(Task& t, const CallExpr& c) {
  const std::string key = KeyArg(c.Param[0]);
  if (c.Param.size() == 2) {
    Value v;
    if (ErrPtr err = script::RunStmt(t, c.Param[1], &v)) return err;
    if (ErrPtr err = TextFormFits(t, c, v.v)) return err;
    addKey2PtWithVal(t.InData(), key, std::move(v.v), v.type, 1);
    return nullptr;
  }
  auto v = t.GetKey(key);
  if (!v.ok()) {
    DebugLog("set_tag", v.status().message());
    // Unlike add_key, a key with no value still produces a tag, holding empty text.
    addKey2PtWithVal(t.InData(), key, std::string(), DType::kStr, 1);
    return nullptr;
  }
  if (ErrPtr err = TextFormFits(t, c, v->Value)) return err;
  addKey2PtWithVal(t.InData(), key, std::move(v->Value), v->DType, 1);
  return nullptr;
}

ErrPtr SetMeasurement(Task& t, const CallExpr& c) {
  Value v;
  // An evaluation error is swallowed and the call does nothing, not even the deletion.
  if (script::RunStmt(t, c.Param[0], &v) != nullptr) return nullptr;
  // Only text can name the point; another type leaves the name as it was.
  if (v.type == DType::kStr) (void)setPtName(t.InData(), std::get<std::string>(std::move(v.v)));
  const Node* flag = c.Param.size() == 2 ? c.Param[1] : nullptr;
  // The check admits only a boolean literal as second argument, which makes AsBoolLiteral valid
  // here. Deletion does not depend on the name having been set: with `count` at 3,
  // `set_measurement(count, true)` keeps the old name but removes `count`. A string literal as
  // first argument names no key, so nothing is deleted for it.
  if (flag != nullptr && flag->AsBoolLiteral().Val &&
      Is(c.Param[0], {NodeType::kIdentifier, NodeType::kAttrExpr})) {
    deletePtKey(t.InData(), KeyArg(c.Param[0]));
  }
  return nullptr;
}

ErrPtr PtName(Task& t, const CallExpr& c) {
  if (c.Param.size() == 1) {
    Value v;
    // Failed evaluations and values that are not text are ignored, so `pt_name(1)` just returns
    // the current name.
    if (script::RunStmt(t, c.Param[0], &v) == nullptr && v.type == DType::kStr) {
      (void)setPtName(t.InData(), std::get<std::string>(std::move(v.v)));
    }
  }
  // Read after the possible change, so the script gets the new name.
  t.Regs.ReturnAppend(getPtName(t.InData()), DType::kStr);
  return nullptr;
}

ErrPtr SetoptChecking(Task& t, CallExpr& c) {
  for (const Node* arg : c.Param) {
    // This must come before the normalizing step, which matches arguments by name. None is
    // required, so `setopt()` passes too.
    if (!Is(arg, {NodeType::kAssignmentExpr})) return ErrAt(t, arg, "must be a named parameter");
  }
  absl::Status st = normalizeFuncArgsDeprecated(c, {"status_mapping"}, 0);
  return st.ok() ? nullptr : ErrAtName(t, c, std::string(st.message()));
}

ErrPtr Setopt(Task& t, const CallExpr& c) {
  // The option may be absent, either as an empty list or as a null slot; the setting then stays as
  // it is.
  if (c.Param.empty() || c.Param[0] == nullptr) return nullptr;
  Value v;
  // Here an evaluation error ends the run, whereas SetMeasurement hides it. A value that is not a
  // boolean is ignored without an error.
  if (ErrPtr err = script::RunStmt(t, c.Param[0], &v)) return err;
  if (v.type != DType::kBool) return nullptr;
  if (auto pt = getPoint(t.InData()); pt.ok()) (*pt)->SetStatusMapping(std::get<bool>(v.v));
  return nullptr;
}

}  // namespace

absl::Status RegisterPointBuiltins(Registry& r) {
  const std::vector<std::string> kPoint = {"Point Operations"};
  const std::vector<std::string> kOther = {"Other"};
  // Each entry pairs a check with a body, and the bodies depend on that check: NullIf reads
  // `c.Param[1]` without testing the count because KeyFirst(2, 2) has already required two
  // arguments. Loosening an arity here means adding a guard in the body.
  Builtin all[] = {
      Declare("add_key", KeyFirst(1, 2, "func %s expected 1 or 2 args"), AddKey,
              "fn add_key(key, value)",
              "Writes a field: the value given, or else the current value of the key.",
              "添加字段：写入给定的值，未给值时写入该 key 当前的值。", kPoint),
      Declare("drop", AcceptAll, Drop, "fn drop()", "Marks the point dropped.",
              "丢弃当前数据点。", kPoint),
      Declare("drop_key", KeyFirst(1, 1, "func %s expected 1 args"), Dropkey,
              "fn drop_key(key)", "Deletes a key of the point.", "删除数据点的某个 key。",
              kPoint),
      Declare("drop_origin_data", AcceptAll, DropOriginData, "fn drop_origin_data()",
              "Deletes the key `message`.", "删除 `message` 字段。", kPoint),
      Declare("exit", AcceptAll, Exit, "fn exit()", "Ends the script; earlier changes stay.",
              "结束当前脚本的运行，之前的修改保留。", kOther),
      Declare("get_key", KeyFirst(1, 1, "func %s expected 1 args"), Getkey, "fn get_key(key)",
              "Returns the point's own value of a key, or nil.",
              "返回数据点中该 key 的值，不存在时返回 nil。", kPoint),
      Declare("nullif", KeyFirst(2, 2, "func %s expected 2 args"), NullIf,
              "fn nullif(key, value)", "Deletes the key when its value equals the literal.",
              "当 key 的值与给定字面量相等时删除该 key。", kOther),
      Declare("rename", RenameChecking, Rename, "fn rename(new_key, old_key)",
              "Renames a key of the point.", "重命名数据点的 key。", kPoint),
      Declare("set_tag",
              KeyThenOptional({NodeType::kIdentifier, NodeType::kStringLiteral, NodeType::kAttrExpr},
                              "StringLiteral"),
              SetTag, "fn set_tag(key, value: str)", "Writes a tag.", "设置 tag。", kPoint),
      Declare("set_measurement", KeyThenOptional({NodeType::kBoolLiteral}, "BoolLiteral"),
              SetMeasurement, "fn set_measurement(name: str, delete_key: bool = false)",
              "Renames the point, optionally deleting the key that held the name.",
              "修改数据点名称，可选删除提供名称的 key。", kPoint),
      Declare(
          "pt_name",
          [](Task& t, CallExpr& c) {
            return CheckArity(t, c, 0, 1, "func `%s' can have at most one parameter");
          },
          PtName, "fn pt_name(name: str) -> str",
          "Sets the point's name when one is given, and returns the name.",
          "给定名称时修改数据点名称，并返回数据点名称。", kPoint),
      Declare("setopt", SetoptChecking, Setopt, "fn setopt(status_mapping: bool = true)",
              "Switches the status mapping of logging points off or on.",
              "开启或关闭日志数据的 status 字段映射。", kOther),
  };
  // Registration stops at the first failure, with the entries before it already added.
  for (Builtin& b : all) {
    if (absl::Status st = r.Add(std::move(b)); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::scripthost::edit
