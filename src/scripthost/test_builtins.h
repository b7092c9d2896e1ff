#pragma once
// For tests: compiling scripts against a registry and running them on a
// map-based point, with positions of errors as "ln:col: message".

#include <map>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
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

}  // namespace qv::scripthost::testing
