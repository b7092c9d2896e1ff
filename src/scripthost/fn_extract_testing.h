#pragma once
// For the extraction built-ins' tests: a registry with the family and a
// put(key, value) stand-in that stores the value's "kind:text" form (see
// ValText), and a runner that compiles a script, runs it on a point holding
// one message and reads fields back.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scripthost/fn_extract.h"
#include "scripthost/helpers.h"
#include "scripthost/plpoint.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"

namespace qv::scripthost::testing {

inline const Registry& ExtractRegistry() {
  static const Registry* reg = [] {
    auto* r = new Registry();
    EXPECT_TRUE(RegisterExtractBuiltins(*r).ok());
    Builtin put;
    put.name = "put";
    put.documented = false;
    put.check = [](script::Task&, script::CallExpr&) -> ErrPtr { return nullptr; };
    put.call = [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      script::Value v;
      if (ErrPtr e = script::RunStmt(t, c.Param[1], &v)) return e;
      addKey2PtWithVal(t.InData(), *getKeyName(c.Param[0]), ValText(v), script::DType::kStr, 0);
      return nullptr;
    };
    EXPECT_TRUE(r->Add(std::move(put)).ok());
    return r;
  }();
  return *reg;
}

struct Outcome {
  std::string compile_error;  // "ln:col: message"
  std::string run_error;      // "ln:col: message"
  std::shared_ptr<PlPoint> pt;

  // The field's value as ValText gives it, or "absent".
  std::string Field(const std::string& key) const {
    if (pt == nullptr) return "absent";
    auto v = pt->Get(key);
    return v.ok() ? ValText(*v) : "absent";
  }
};

// Runs the script on a point whose field "message" holds `message` (none
// when `message` is null).
inline Outcome RunExtract(const std::string& script, const char* message,
                          point::PlainMap more = {}) {
  Outcome out;
  Compiled c = CompileWith(ExtractRegistry(), script);
  out.compile_error = c.error;
  if (c.script == nullptr) return out;
  if (message != nullptr) more["message"] = point::PlainValue(std::string(message));
  out.pt = NewPlPoint(point::Category::kLogging, "m", {}, std::move(more), absl::FromUnixNanos(1));
  if (ErrPtr err = c.script->Run(out.pt.get())) out.run_error = Where(*err);
  return out;
}

// A table row: a script, its message, and the fields expected afterwards
// ("absent" for a field that must not be there; what put wrote reads
// "str:kind:text").
struct FieldRow {
  std::string script;
  const char* message;
  std::vector<std::pair<std::string, std::string>> want;
};

inline void ExpectFields(const std::vector<FieldRow>& rows) {
  for (const FieldRow& r : rows) {
    SCOPED_TRACE(r.script);
    Outcome o = RunExtract(r.script, r.message);
    ASSERT_EQ(o.compile_error, "");
    EXPECT_EQ(o.run_error, "");
    for (const auto& [key, want] : r.want) EXPECT_EQ(o.Field(key), want) << key;
  }
}

}  // namespace qv::scripthost::testing
