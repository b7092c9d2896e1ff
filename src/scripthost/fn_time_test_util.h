#pragma once
// For the time built-in tests: a fixed clock and local zone for each test, and
// scripts compiled against the time family alone and run on a map point.

#include <map>
#include <string>

#include "absl/time/time.h"
#include "gotime/time_zone.h"
#include "gtest/gtest.h"
#include "scripthost/fn_time.h"
#include "scripthost/plpoint.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"

namespace qv::scripthost::testing {

// The time family, plus put(key, value) to write a value to the point.
inline const Registry& TimeRegistry() {
  static const Registry* reg = [] {
    auto* r = new Registry();
    EXPECT_TRUE(RegisterTimeBuiltins(*r).ok());
    Builtin put;
    put.name = "put";
    put.documented = false;
    put.check = [](script::Task&, script::CallExpr&) -> ErrPtr { return nullptr; };
    put.call = [](script::Task& t, const script::CallExpr& c) -> ErrPtr {
      script::Value v;
      if (ErrPtr e = script::RunStmt(t, c.Param[1], &v)) return e;
      addKey2PtWithVal(t.InData(), *getKeyName(c.Param[0]), v.v, v.type, 0);
      return nullptr;
    };
    EXPECT_TRUE(r->Add(std::move(put)).ok());
    return r;
  }();
  return *reg;
}

// The point's own time in the runs below.
inline constexpr int64_t kPointNs = 1600000000123456789;

struct TimeRun {
  std::string error;  // "ln:col: message" of a failed compile or run
  std::shared_ptr<PlPoint> pt;

  // "int:5", "str:x", or "-" when the point lacks the key.
  std::string Key(const std::string& key) const {
    auto v = pt->Get(key);
    return v.ok() ? ValText(*v) : "-";
  }
};

inline TimeRun RunTime(const std::string& text, point::PlainMap fields) {
  TimeRun out;
  auto c = CompileWith(TimeRegistry(), text);
  if (c.script == nullptr) {
    out.error = c.error;
    return out;
  }
  out.pt = NewPlPoint(point::Category::kLogging, "m", {}, std::move(fields),
                      absl::FromUnixNanos(kPointNs));
  if (auto err = c.script->Run(out.pt.get())) out.error = Where(*err);
  return out;
}

// Each test starts with local zone Asia/Shanghai and a clock standing at
// `now` (UTC text, RFC 3339); both are restored after it.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gotime::LocalZone();
    Use("Asia/Shanghai", "2023-03-08T03:10:00Z");
  }
  void TearDown() override {
    gotime::SetLocalZone(saved_);
    timefn::SetClock(nullptr);
  }
  static void Use(std::string_view zone, const std::string& now_rfc3339) {
    gotime::SetLocalZone(*gotime::LoadZone(zone));
    absl::Time now;
    std::string err;
    ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, now_rfc3339, &now, &err)) << err;
    timefn::SetClock([now] { return now; });
  }

 private:
  absl::TimeZone saved_;
};

}  // namespace qv::scripthost::testing
