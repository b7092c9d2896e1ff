#pragma once
// For tests: compiling scripts against a registry and running them on a
// map-based point, with positions of errors as "ln:col: message".

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "script/engine.h"
#include "scripthost/plpoint.h"
#include "scripthost/registry.h"

namespace qv::scripthost::testing {

struct Compiled {
  std::shared_ptr<const script::Script> script;
  std::string error;  // "ln:col: message" of the first position, or ""
};

inline std::string Where(const script::PlError& e) {
  if (e.PosChain.empty()) return e.Err;
  return absl::StrCat(e.PosChain[0].Ln, ":", e.PosChain[0].Col, ": ", e.Err);
}

inline Compiled CompileWith(const Registry& reg, const std::string& text) {
  auto res = script::ParseScript({{"t.p", text}}, reg.CallTable(), reg.CheckTable());
  Compiled out;
  if (auto it = res.compiled.find("t.p"); it != res.compiled.end()) out.script = it->second;
  if (auto it = res.errors.find("t.p"); it != res.errors.end()) {
    out.error = it->second.pl ? Where(*it->second.pl) : it->second.Error();
  }
  return out;
}

// The 1-based "ln:col" where `marker` first occurs in `text`.
inline std::string PosOf(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  int ln = 1, col = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++ln;
      col = 1;
    } else {
      ++col;
    }
  }
  return absl::StrCat(ln, ":", col);
}

// A script that must fail to compile against the default registry with
// `message` at the first occurrence of `at`.
struct CheckRow {
  std::string script;
  std::string at;
  std::string message;
};

inline void ExpectCheckErrors(const std::vector<CheckRow>& rows) {
  for (const CheckRow& r : rows) {
    SCOPED_TRACE(r.script);
    EXPECT_EQ(CompileWith(DefaultRegistry(), r.script).error,
              PosOf(r.script, r.at) + ": " + r.message);
  }
}

}  // namespace qv::scripthost::testing

#include "scripthost/helpers.h"
#include "scripthost/pt.h"

namespace qv::scripthost::testing {

// Stand-in built-ins for host tests: put(key, value) writes a field,
// tag(key, value) a tag, del(key), ren(to, from), drop(), nomap() switches
// status mapping off, fail() ends the run with an error, sub(ns) appends a
// sub-point holding "time" = ns, stores() writes which stores are hung and
// registers a window of host=h.
inline const Registry& HostRegistry() {
  static const Registry* reg = [] {
    auto* r = new Registry();
    auto add = [&](std::string name, script::FuncCall call) {
      Builtin b;
      b.name = std::move(name);
      b.documented = false;
      b.check = [](script::Task&, script::CallExpr&) -> ErrPtr { return nullptr; };
      b.call = std::move(call);
      (void)r->Add(std::move(b));
    };
    auto eval = [](script::Task& t, const script::CallExpr& c, size_t i, script::Value* v) {
      return i < c.Param.size() ? script::RunStmt(t, c.Param[i], v) : nullptr;
    };
    add("put", [eval](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      script::Value v;
      if (ErrPtr e = eval(t, c, 1, &v)) return e;
      addKey2PtWithVal(t.InData(), *getKeyName(c.Param[0]), v.v, v.type, 0);
      return nullptr;
    });
    add("tag", [eval](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      script::Value v;
      if (ErrPtr e = eval(t, c, 1, &v)) return e;
      addKey2PtWithVal(t.InData(), *getKeyName(c.Param[0]), v.v, v.type, 1);
      return nullptr;
    });
    add("del", [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      deletePtKey(t.InData(), *getKeyName(c.Param[0]));
      return nullptr;
    });
    add("ren", [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      (void)renamePtKey(t.InData(), *getKeyName(c.Param[0]), *getKeyName(c.Param[1]));
      return nullptr;
    });
    add("drop", [](script::Task& t, const script::CallExpr&) -> ErrPtr {
      (void)markPtDrop(t.InData());
      return nullptr;
    });
    add("nomap", [](script::Task& t, const script::CallExpr&) -> ErrPtr {
      if (auto p = getPoint(t.InData()); p.ok()) (*p)->SetStatusMapping(false);
      return nullptr;
    });
    add("fail", [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      return t.NewRunError(c.NamePos, "failed on purpose");
    });
    add("sub", [eval](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      script::Value v;
      if (ErrPtr e = eval(t, c, 0, &v)) return e;
      auto p = getPoint(t.InData());
      if (!p.ok()) return nullptr;
      auto s = NewPlPt(point::Category::kLogging, "sub", {}, {{"time", std::get<int64_t>(v.v)}},
                       absl::FromUnixNanos(5));
      (*p)->AppendSubPoint(std::move(s));
      return nullptr;
    });
    add("stores", [](script::Task& t, const script::CallExpr&) -> ErrPtr {
      auto p = getPoint(t.InData());
      if (!p.ok()) return nullptr;
      std::string s =
          std::string((*p)->GetAggBuckets() ? "b" : "-") + ((*p)->GetCache() ? "c" : "-");
      (*p)->Set("stores", s, script::DType::kStr);
      (*p)->PtWinRegister(1, 1, {"host"}, {"h"});
      return nullptr;
    });
    return r;
  }();
  return *reg;
}

}  // namespace qv::scripthost::testing
