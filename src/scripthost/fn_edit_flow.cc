// Script flow: create_point (a new sub-point, optionally run through another
// script), use (another script on the same point) and sample.

#include <atomic>
#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/logger.h"
#include "script/engine.h"
#include "scripthost/fn_edit.h"
#include "scripthost/fn_edit_common.h"
#include "scripthost/helpers.h"
#include "scripthost/pt.h"
#include "scripthost/values.h"

namespace qv::scripthost {

namespace edit {
namespace {

// The remainder of a negative time is negative, so 100 is added and the remainder taken again: -30
// becomes 70. The result is within 0 to 99 for a clock set before 1970 as well.
int64_t ClockSample() { return (absl::ToUnixMicros(absl::Now()) % 100 + 100) % 100; }

// A local static is set up on first use, so callers do not depend on the order in which globals
// are initialised. The atomic lets SetSampleSource swap the source while scripts are running.
std::atomic<SampleSource>& SampleSlot() {
  static std::atomic<SampleSource> slot{ClockSample};
  return slot;
}

// The name has to be a literal because the script is looked up when the set is linked, before a
// value could be computed. CreatePointChecking calls this too, for its after_use argument.
ErrPtr UseChecking(Task& t, CallExpr& c) {
  if (ErrPtr err = CheckArity(t, c, 1, 1, "func %s expects 1 args")) return err;
  const Node* name = c.Param[0];
  if (name == nullptr || name->Type() != NodeType::kStringLiteral) {
    return ErrAt(t, name, absl::StrCat("param key expects StringLiteral, got ", KindName(name)));
  }
  // Registers this very call for linking, which later attaches the script to it, so the call must
  // stay at the same address.
  t.SetCallRef(&c);
  return nullptr;
}

ErrPtr Use(Task& t, const CallExpr& c) {
  const std::string& name = c.Param[0]->AsStringLiteral().Val;
  // An unlinked call has no private data. It is logged and skipped, and the calling script
  // continues.
  if (!c.PrivateData.has_value()) {
    DebugLog("use", absl::StrCat("script not found: ", name));
    return nullptr;
  }
  const script::Script* s = script::RefScript(c);
  if (s == nullptr) {
    DebugLog("use", absl::StrCat("unknown error: ", name));
    return nullptr;
  }
  // The called script works on the same point but with its own variables, and its exit() ends only
  // itself. Its error keeps its own position and gains the one of this call, so the whole chain
  // can be followed.
  if (ErrPtr err = s->RefRun(t)) {
    err->ChainAppend(t.Name(), c.NamePos);
    return err;
  }
  return nullptr;
}

// The `use` call that create_point's check makes for its after_use argument;
// linking attaches the script to it.
struct AfterUse {
  // Shared ownership makes this struct copyable, which std::any demands, and keeps the node at the
  // address that was registered for linking even when the private data is copied.
  std::shared_ptr<Node> use;
};

// Normalising puts named and positional arguments into the listed order with the first three
// required, which is why Param[5] can be read below and is null when after_use was left out.
ErrPtr CreatePointChecking(Task& t, CallExpr& c) {
  absl::Status st = normalizeFuncArgsDeprecated(
      c, {"name", "tags", "fields", "ts", "category", "after_use"}, 3);
  if (!st.ok()) return ErrAtName(t, c, std::string(st.message()));
  Node* after = c.Param[5];
  if (after == nullptr) return nullptr;
  if (after->Type() != NodeType::kStringLiteral) {
    return ErrAt(t, after,
                 absl::StrCat("param after_use expects StringLiteral, got ", KindName(after)));
  }
  auto use = std::make_shared<Node>();
  CallExpr& u = use->elem.emplace<CallExpr>();
  u.Name = "use";
  // The made-up call takes the position of the literal, so a missing script is reported at the
  // after_use text and not at create_point.
  u.NamePos = script::NodeStartPos(after);
  u.Param = {after};
  if (ErrPtr err = UseChecking(t, u)) return err;
  // Moving the shared pointer does not move the node, so the reference registered by UseChecking
  // stays valid.
  c.PrivateData = AfterUse{std::move(use)};
  return nullptr;
}

// A map argument: null (or nothing) is an empty map; another kind is refused.
// *silent is set when evaluating the argument failed.
ErrPtr EvalMap(Task& t, const Node* arg, script::MapPtr* out, bool* silent) {
  // For null the function returns with *out untouched, so the caller's map pointer stays null and
  // is treated as empty.
  Value v;
  if (script::RunStmt(t, arg, &v) != nullptr) {
    *silent = true;
    return nullptr;
  }
  if (v.type == DType::kNil || v.type == DType::kVoid) return nullptr;
  if (v.type != DType::kMap) {
    return ErrAt(t, arg,
                 absl::StrCat("type of parameter expected to be map, got ", GoTypeName(v.type)));
  }
  *out = std::get<script::MapPtr>(std::move(v.v));
  return nullptr;
}

// Arguments are evaluated from left to right, and the sub-point is attached as the very last step.
// A failure on the way therefore leaves the current point without a new sub-point.
ErrPtr CreatePoint(Task& t, const CallExpr& c) {
  auto in = getPoint(t.InData());
  if (!in.ok()) return nullptr;

  Value name;
  if (ErrPtr err = script::RunStmt(t, c.Param[0], &name)) return err;
  if (name.type != DType::kStr) {
    return ErrAt(t, c.Param[0], absl::StrCat("type of parameter expected to be string, got ",
                                             GoTypeName(name.type)));
  }

  bool silent = false;
  script::MapPtr tag_map, field_map;
  // When only `silent` is set, err is null, so this one return covers both the reported error and
  // the quiet end.
  if (ErrPtr err = EvalMap(t, c.Param[1], &tag_map, &silent); err || silent) return err;
  if (ErrPtr err = EvalMap(t, c.Param[2], &field_map, &silent); err || silent) return err;
  std::map<std::string, std::string> tags;
  if (tag_map != nullptr) {
    for (const auto& [k, v] : tag_map->items) {
      // Tags must be text; other values are skipped without an error. {"host": "a", "n": 1} keeps
      // host alone.
      if (const auto* s = std::get_if<std::string>(&v)) tags[k] = *s;
    }
  }
  point::PlainMap fields;
  if (field_map != nullptr) {
    for (const auto& [k, v] : field_map->items) {
      point::PlainValue pv;
      // Lists, maps and nulls are left out, so {"v": 1, "l": [1], "z": nil} yields only v.
      if (ScalarToPlain(v, &pv) && !pv.IsNull()) fields[k] = std::move(pv);
    }
  }

  int64_t ts = 0;
  if (const Node* arg = c.Param[3]) {
    Value v;
    if (script::RunStmt(t, arg, &v) != nullptr) return nullptr;
    if (v.type == DType::kInt) {
      ts = std::get<int64_t>(v.v);
    } else if (v.type != DType::kNil && v.type != DType::kVoid) {
      return ErrAt(t, arg, absl::StrCat("type of parameter expected to be int64, got ",
                                        GoTypeName(v.type)));
    }
  }
  std::optional<point::Category> category;
  if (ErrPtr err = EvalCategory(t, c.Param[4], &category)) return err;
  // Reached for an unknown spelling such as "E" or a failed evaluation; no point is made and the
  // script goes on.
  if (!category) return nullptr;

  // Zero and negative values mean "not given" and take the time of the current point: with a point
  // at 7 ns, ts = -1 gives 7 and ts = 5 gives 5.
  const absl::Time time = absl::FromUnixNanos(ts > 0 ? ts : pointTime(t.InData()));
  std::shared_ptr<Pt> sub =
      NewPlPt(*category, std::get<std::string>(name.v), tags, fields, time);
  // Null when the check stored nothing, that is, when the call has no after_use.
  if (const AfterUse* after = std::any_cast<AfterUse>(&c.PrivateData)) {
    if (const script::Script* s = script::RefScript(after->use->AsCallExpr())) {
      // The script runs on the new point, sharing the caller's signal. If it fails, the return
      // here comes before AppendSubPoint and the new point is lost; if it merely drops the point,
      // the point is still attached, marked as dropped.
      if (ErrPtr err = s->Run(sub.get(), t.Signal())) {
        err->ChainAppend(t.Name(), c.NamePos);
        return err;
      }
    }
  }
  (*in)->AppendSubPoint(std::move(sub));
  return nullptr;
}

// Identifiers and strings are refused here, so Sample's default branch can take the node for an
// arithmetic expression without asking.
ErrPtr SampleChecking(Task& t, CallExpr& c) {
  if (ErrPtr err = CheckArity(t, c, 1, 1, "func %s expects 1 arg")) return err;
  const Node* p = c.Param[0];
  switch (p == nullptr ? NodeType::kInvalid : p->Type()) {
    case NodeType::kIntLiteral:
    case NodeType::kFloatLiteral:
    case NodeType::kArithmeticExpr: return nullptr;
    default:
      return ErrAt(t, p, absl::StrCat("expect NumberLiteral or ArithmeticExpr, got ", KindName(p)));
  }
}

ErrPtr Sample(Task& t, const CallExpr& c) {
  const Node* arg = c.Param[0];
  double p;
  switch (arg->Type()) {
    case NodeType::kIntLiteral: p = static_cast<double>(arg->AsIntegerLiteral().Val); break;
    case NodeType::kFloatLiteral: p = arg->AsFloatLiteral().Val; break;
    default: {
      Value v;
      if (ErrPtr err = script::RunArithmeticExpr(t, arg->AsArithmeticExpr(), &v)) return err;
      if (v.type == DType::kInt) {
        p = static_cast<double>(std::get<int64_t>(v.v));
      } else if (v.type == DType::kFloat) {
        p = std::get<double>(v.v);
      } else {
        return ErrAt(t, arg, "data type of the result of arithmetic expression is neither float nor int");
      }
    }
  }
  // Written as a negation so that NaN, for which both comparisons are false, is refused too. No
  // value is returned to the script in that case, so it sees nil.
  if (!(p >= 0 && p <= 1)) {
    FuncsLog()->Errorf("sampling probability should be in the range [0, 1]");
    return nullptr;
  }
  // The share is cut to whole percent: 0.305 gives k = 30, which is true for the source values 0
  // to 30. With p = 0 the value 0 still passes.
  const int64_t k = static_cast<int64_t>(p * 100);
  t.Regs.ReturnAppend(k >= SampleSlot().load()(), DType::kBool);
  return nullptr;
}

}  // namespace

absl::Status RegisterFlowBuiltins(Registry& r) {
  Builtin all[] = {
      Declare("create_point", CreatePointChecking, CreatePoint,
              "fn create_point(name, tags, fields, ts = 0, category = \"M\", after_use = \"\")",
              "Makes a new point of a category, optionally run through another script, and "
              "hands it on beside the current one.",
              "创建一个新的数据点（可选用另一个脚本处理），与当前数据点一起输出。",
              {"Other"}),
      Declare("use", UseChecking, Use, "fn use(name: str)",
              "Runs another script of the same set on the current point.",
              "在当前数据点上运行同一组中的另一个脚本。", {"Other"}),
      Declare("sample", SampleChecking, Sample, "fn sample(p)",
              "Returns true for the given share (0 to 1) of calls.",
              "按给定比例（0 到 1）返回 true。", {"Sample"}),
  };
  // Stops at the first refusal; the built-ins added before it stay in the registry.
  for (Builtin& b : all) {
    if (absl::Status st = r.Add(std::move(b)); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace edit

// Null brings back the clock, which is how a test undoes its own source.
void SetSampleSource(SampleSource source) {
  edit::SampleSlot().store(source != nullptr ? source : edit::ClockSample);
}

}  // namespace qv::scripthost
