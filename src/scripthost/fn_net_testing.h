#pragma once
// For the network family's tests: scripts compiled against the default
// registry and run on a map-based point, and the built-ins' log lines.

#include <memory>
#include <string>
#include <vector>

#include "base/test_log_capture.h"
#include "scripthost/fn_net.h"
#include "scripthost/plpoint.h"
#include "scripthost/registry.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"

namespace qv::scripthost::netfn::testing {

inline std::shared_ptr<PlPoint> NewPoint(point::PlainMap fields = {}) {
  return NewPlPoint(point::Category::kLogging, "m", {}, std::move(fields), absl::FromUnixNanos(1));
}

// The network family with the host tests' stand-ins (put, fail, ...).
inline const Registry& NetRegistry() {
  static const Registry* reg = [] {
    auto* r = new Registry();
    (void)RegisterNetBuiltins(*r);
    const Registry& host = scripthost::testing::HostRegistry();
    for (const auto& [name, call] : *host.CallTable()) {
      Builtin b;
      b.name = name;
      b.check = host.CheckTable()->at(name);
      b.call = call;
      b.documented = false;
      (void)r->Add(std::move(b));
    }
    return r;
  }();
  return *reg;
}

// The compile error ("ln:col: message") or "".
inline std::string CompileError(const std::string& text) {
  return scripthost::testing::CompileWith(NetRegistry(), text).error;
}

// Compiles and runs `text` on `pt`: the compile or run error ("ln:col:
// message") or "".
inline std::string RunScript(const std::string& text, PlInputPt& pt) {
  auto c = scripthost::testing::CompileWith(NetRegistry(), text);
  if (c.script == nullptr) return "compile: " + c.error;
  std::unique_ptr<script::PlError> e = c.script->Run(&pt);
  return e == nullptr ? "" : scripthost::testing::Where(*e);
}

// "kind:text" of a key, or "absent".
inline std::string Field(const PlInputPt& pt, const std::string& key) {
  auto v = pt.GetRaw(key);
  return v.ok() ? scripthost::testing::ValText(*v) : "absent";
}

// The lines "pl-funcs" writes while alive (debug and above).
class FuncsLogCapture {
 public:
  FuncsLogCapture() : saved_(FuncsLog()->Sugar()) {
    FuncsLog()->SetSugar(base::CaptureHandle(writer_, base::LogLevel::kDebug, "pl-funcs"));
  }
  ~FuncsLogCapture() { FuncsLog()->SetSugar(saved_); }
  std::vector<std::string> Lines() { return writer_->Messages(); }

 private:
  std::shared_ptr<base::CaptureWriter> writer_ = std::make_shared<base::CaptureWriter>();
  std::shared_ptr<const base::LogHandle> saved_;
};

}  // namespace qv::scripthost::netfn::testing
