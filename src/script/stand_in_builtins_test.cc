/*
 * Supplies the functions that test scripts can call, as one table for running and one for
 * checking, plus a helper that compiles a script against both. A run function evaluates its
 * arguments with RunStmt, passes the first error up, and hands results back through the task's
 * registers. Check functions work on the call node before any run: grok's check stores the
 * compiled pattern there, and its run function reads it.
 */
#include "script/stand_in_builtins_testing.h"

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"

namespace qv::script::testing {
namespace {

// Null when the run's input is not a TestPoint; AddKey then stores nothing.
TestPoint* PointOf(Task& t) { return const_cast<TestPoint*>(dynamic_cast<const TestPoint*>(t.InData())); }

// Needs two arguments. A string literal key gives its value and any other node its source form, so
// `add_key(a, 1)` and `add_key("a", 1)` name the same key.
ErrPtr AddKey(Task& t, const CallExpr& c) {
  Value v;
  if (ErrPtr err = RunStmt(t, c.Param[1], &v)) return err;
  const Node* k = c.Param[0];
  std::string key = k->Type() == NodeType::kStringLiteral ? k->AsStringLiteral().Val : String(k);
  // Like the host, keep lists and maps as their text: nothing of the run's
  // containers outlives it.
  if (v.type == DType::kList || v.type == DType::kMap) {
    auto text = Conv2String(v.v, v.type);
    // A failed conversion is stored as its message, so the test sees it in the dump.
    v = {text.ok() ? *text : std::string(text.status().message()), DType::kStr};
  }
  if (TestPoint* p = PointOf(t)) p->keys[std::string(AliasName(key))] = v;
  return nullptr;
}

// Strings count in bytes; types other than string, list and map give 0.
ErrPtr Len(Task& t, const CallExpr& c) {
  Value v;
  if (ErrPtr err = RunStmt(t, c.Param[0], &v)) return err;
  int64_t n = 0;
  if (v.type == DType::kStr) n = std::get<std::string>(v.v).size();
  if (v.type == DType::kList) n = std::get<ListPtr>(v.v)->items.size();
  if (v.type == DType::kMap) n = std::get<MapPtr>(v.v)->items.size();
  t.Regs.ReturnAppend(n, DType::kInt);
  return nullptr;
}

ErrPtr Ret(Task& t, const CallExpr& c) {
  // All arguments are evaluated before the first is returned, so an error in a later one leaves no
  // partial result.
  std::vector<Value> vals(c.Param.size());
  for (size_t i = 0; i < c.Param.size(); ++i) {
    if (ErrPtr err = RunStmt(t, c.Param[i], &vals[i])) return err;
  }
  for (Value& v : vals) t.Regs.ReturnAppend(std::move(v.v), v.type);
  return nullptr;
}

ErrPtr Use(Task& t, const CallExpr& c) {
  const Script* s = RefScript(c);
  if (s == nullptr) return nullptr;
  if (ErrPtr err = s->RefRun(t)) {
    // Adds the place of the call, so the error's chain leads from the called script back to the
    // caller.
    err->ChainAppend(t.Name(), c.NamePos);
    return err;
  }
  return nullptr;
}

ErrPtr UseCheck(Task& t, CallExpr& c) {
  if (c.Param.size() != 1 || c.Param[0]->Type() != NodeType::kStringLiteral) {
    return t.NewRunError(c.NamePos, "func use expects 1 args");
  }
  // Registers the call as a reference to another script.
  t.SetCallRef(&c);
  return nullptr;
}

// Patterns are read at check time, before anything is evaluated, hence only literals will do. A
// missing argument gives the same error, and `*out` is then left unchanged.
ErrPtr PatternText(Task& t, const CallExpr& c, size_t i, std::string* out) {
  if (c.Param.size() <= i || c.Param[i]->Type() != NodeType::kStringLiteral) {
    return t.NewRunError(c.NamePos, "pattern must be a string literal");
  }
  *out = c.Param[i]->AsStringLiteral().Val;
  return nullptr;
}

// All the work happens here; the run entry for add_pattern does nothing.
ErrPtr AddPatternCheck(Task& t, CallExpr& c) {
  std::string name, text;
  if (ErrPtr err = PatternText(t, c, 0, &name)) return err;
  if (ErrPtr err = PatternText(t, c, 1, &text)) return err;
  auto p = DenormalizePattern(text, {&t});
  if (!p.ok()) return t.NewRunError(c.NamePos, absl::StrCat(p.status().message()));
  t.SetPattern(name, *p);
  return nullptr;
}

ErrPtr GrokCheck(Task& t, CallExpr& c) {
  std::string text;
  if (ErrPtr err = PatternText(t, c, 1, &text)) return err;
  auto re = CompilePattern(text, &t);
  if (!re.ok()) return t.NewRunError(c.NamePos, absl::StrCat(re.status().message()));
  c.Grok = *re;
  return nullptr;
}

// Sets one variable per capture; the value is whether the text matched.
ErrPtr Grok(Task& t, const CallExpr& c) {
  Value in;
  if (ErrPtr err = RunStmt(t, c.Param[0], &in)) return err;
  // Gives no value at all here, unlike a failed match, which gives false.
  if (in.type != DType::kStr || c.Grok == nullptr) return nullptr;
  auto vals = c.Grok->RunWithTypeInfo(std::get<std::string>(in.v), true);
  if (!vals.ok()) {
    t.Regs.ReturnAppend(false, DType::kBool);
    return nullptr;
  }
  for (size_t i = 0; i < vals->size(); ++i) {
    // Widens the typed capture to Elem; capture `i` belongs to the match name at the same index.
    Elem e = std::visit([](auto&& x) -> Elem { return x; }, (*vals)[i]);
    t.SetVarb(c.Grok->MatchNames()[i], e, DectDataType(e));
  }
  t.Regs.ReturnAppend(true, DType::kBool);
  return nullptr;
}

ErrPtr NoCheck(Task&, CallExpr&) { return nullptr; }

}  // namespace

// Keys `a` and `b` holding 1 and 2 give `a=1 b=2`.
std::string TestPoint::Dump() const {
  std::string out;
  for (const auto& [k, v] : keys) {
    auto s = Conv2String(v.v, v.type);
    absl::StrAppend(&out, out.empty() ? "" : " ", k, "=", s.ok() ? *s : std::string(s.status().message()));
  }
  return out;
}

std::shared_ptr<const FuncCallTable> TestCalls() {
  // Built once on first use and then shared. `run_only` is missing from TestChecks, so it can be
  // run but has no check function.
  static const auto table = std::make_shared<const FuncCallTable>(FuncCallTable{
      {"add_key", AddKey},
      {"len", Len},
      {"ret", Ret},
      {"exit", [](Task& t, const CallExpr&) -> ErrPtr { t.SetExit(); return nullptr; }},
      {"use", Use},
      {"add_pattern", [](Task&, const CallExpr&) -> ErrPtr { return nullptr; }},
      {"grok", Grok},
      {"void_fn", [](Task&, const CallExpr&) -> ErrPtr { return nullptr; }},
      {"run_only", [](Task&, const CallExpr&) -> ErrPtr { return nullptr; }},
  });
  return table;
}

std::shared_ptr<const FuncCheckTable> TestChecks() {
  static const auto table = std::make_shared<const FuncCheckTable>(FuncCheckTable{
      {"add_key", NoCheck}, {"len", NoCheck}, {"ret", NoCheck}, {"exit", NoCheck}, {"void_fn", NoCheck},
      {"use", UseCheck}, {"add_pattern", AddPatternCheck}, {"grok", GrokCheck},
  });
  return table;
}

// Compile errors fail the current test but do not stop it, so the caller may still receive null.
std::shared_ptr<const Script> MustCompile(const std::string& text, const std::string& name) {
  CompileResult r = ParseScript({{name, text}}, TestCalls(), TestChecks());
  for (const auto& [n, e] : r.errors) ADD_FAILURE() << n << ": " << e.Error();
  auto it = r.compiled.find(name);
  return it == r.compiled.end() ? nullptr : it->second;
}

}  // namespace qv::script::testing
