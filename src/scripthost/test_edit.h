#pragma once
// For the edit family's tests: scripts compiled against the default registry
// and run on a script point over a point of given entries, with the point
// dumped back as text (test_points.h) and errors as "ln:col: message".

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "script/engine.h"
#include "scripthost/pt.h"
#include "scripthost/registry.h"
#include "scripthost/test_builtins.h"
#include "scripthost/test_points.h"

namespace qv::scripthost::testing {

// The compile error of one script, positioned: "" when it compiles.
inline std::string CheckError(const std::string& text) {
  return CompileWith(DefaultRegistry(), text).error;
}

inline script::CompileResult CompileSet(const std::map<std::string, std::string>& texts) {
  const Registry& r = DefaultRegistry();
  return script::ParseScript(texts, r.CallTable(), r.CheckTable());
}

struct Ran {
  std::shared_ptr<Pt> pt;
  std::string dump;   // the point's entries after the run
  std::string error;  // the run's error, "" on success
};

// Runs a compiled script on `pt`; `pt` keeps whatever stores the caller hung.
inline Ran RunScript(const script::Script& s, std::shared_ptr<Pt> pt) {
  Ran out;
  if (script::ErrPtr err = s.Run(pt.get())) out.error = Where(*err);
  out.dump = Dump(*pt->Point());
  out.pt = std::move(pt);
  return out;
}

// Compiles `text` (failing the test when it does not compile) and runs it on
// a logging point of `entries` named "m" at time 1.
inline Ran RunText(const std::string& text, std::vector<point::FieldRef> entries = {},
                   std::shared_ptr<Pt> pt = nullptr) {
  Compiled c = CompileWith(DefaultRegistry(), text);
  if (pt == nullptr) pt = PtWrap(point::Category::kLogging, MakePoint(std::move(entries)));
  if (c.script == nullptr) return {std::move(pt), "", "compile: " + c.error};
  return RunScript(*c.script, std::move(pt));
}

}  // namespace qv::scripthost::testing

namespace qv::scripthost::edit {
using testing::Fld;
using testing::PosOf;
using testing::RunText;
using testing::Tag;
}  // namespace qv::scripthost::edit
