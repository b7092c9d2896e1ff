// grok and add_pattern.

#include <string>

#include "absl/strings/str_cat.h"
#include "script/grok.h"
#include "scripthost/builtin.h"
#include "scripthost/fn_extract.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::extract {
namespace {

using script::CallExpr;
using script::DType;
using script::Elem;
using script::NodeType;
using script::Task;

// Compiles the pattern once and leaves it on the call node, so Grok needs no compiling and only
// reads it. The literal checks matter for the same reason: Grok reads trim_space straight from the
// node.
ErrPtr GrokChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 2 && c.Param.size() != 3) {
    return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expected 2 or 3 args"));
  }
  if (c.Param.size() == 3 && c.Param[2]->Type() != NodeType::kBoolLiteral) {
    return ErrAt(t, c.Param[2],
                 absl::StrCat("param key expect BoolLiteral, got `", KindOf(c.Param[2]), "'"));
  }
  // Grok dereferences getKeyName for this same node without a test and relies on this check.
  if (auto k = getKeyName(c.Param[0]); !k.ok()) {
    return ErrAt(t, c.Param[0], std::string(k.status().message()));
  }
  if (c.Param[1]->Type() != NodeType::kStringLiteral) {
    return ErrAt(t, c.Param[1], absl::StrCat("expect StringLiteral, got ", KindOf(c.Param[1])));
  }
  // A call node checked again keeps the pattern it already has.
  if (c.Grok != nullptr) return nullptr;
  // The task is passed along so that names set by earlier add_pattern calls can be resolved.
  auto re = script::CompilePattern(c.Param[1]->AsStringLiteral().Val, &t);
  if (!re.ok()) return ErrAtName(t, c, std::string(re.status().message()));
  c.Grok = *re;
  return nullptr;
}

// Moves whichever alternative the capture holds into the script's own variant.
Elem ToElem(script::GrokValue v) {
  return std::visit([](auto&& x) -> Elem { return std::move(x); }, std::move(v));
}

// Returns no error: missing input, no match and a failed field write all give the script false.
ErrPtr Grok(Task& t, const CallExpr& c) {
  auto text = t.GetKeyConv2Str(*getKeyName(c.Param[0]));
  bool matched = false;
  if (text.ok() && c.Grok != nullptr) {
    // Trimming is on when the third argument is left out.
    bool trim_space = c.Param.size() < 3 || c.Param[2]->AsBoolLiteral().Val;
    const std::vector<std::string>& names = c.Grok->MatchNames();
    if (c.Grok->WithTypeInfo()) {
      auto values = c.Grok->RunWithTypeInfo(*text, trim_space);
      matched = values.ok();
      // Names and values pair up by index. The first write that fails ends the loop and makes the
      // result false, but fields written before it remain.
      for (size_t i = 0; matched && i < names.size(); ++i) {
        Elem e = ToElem(std::move((*values)[i]));
        // Read before e is moved into the call below.
        DType kind = script::DectDataType(e);
        matched = addKey2PtWithVal(t.InData(), names[i], std::move(e), kind, 0);
      }
    } else {
      auto values = c.Grok->Run(*text, trim_space);
      matched = values.ok();
      for (size_t i = 0; matched && i < names.size(); ++i) {
        matched = addKey2PtWithVal(t.InData(), names[i], std::move((*values)[i]), DType::kStr, 0);
      }
    }
  }
  t.Regs.ReturnAppend(matched, DType::kBool);
  return nullptr;
}

// Does the whole work of add_pattern during the check, since grok calls compile in that step too
// and need the name by then.
ErrPtr AddPatternChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 2)
    return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expected 2 args"));
  if (c.Param[0]->Type() != NodeType::kStringLiteral) {
    return ErrAtName(t, c, absl::StrCat("expect StringLiteral, got ", KindOf(c.Param[0])));
  }
  if (c.Param[1]->Type() != NodeType::kStringLiteral) {
    return ErrAt(t, c.Param[1], absl::StrCat("expect StringLiteral, got ", KindOf(c.Param[1])));
  }
  // Expands the pattern with those the task already knows, so a pattern it refers to has to be
  // defined earlier.
  auto p = script::DenormalizePattern(c.Param[1]->AsStringLiteral().Val, {&t});
  if (!p.ok()) return ErrAtName(t, c, std::string(p.status().message()));
  t.SetPattern(c.Param[0]->AsStringLiteral().Val, *p);
  return nullptr;
}

// Nothing is left to do at run time.
ErrPtr AddPattern(Task&, const CallExpr&) { return nullptr; }

}  // namespace

absl::Status RegisterGrokBuiltins(Registry& r) {
  return AddAll(
      r, {Declare(
              "grok", GrokChecking, Grok,
              "fn grok(input: str, pattern: str, trim_space: bool = true) bool",
              "Matches the text of `input` against a grok pattern and writes each named capture as "
              "a field (typed captures with their type); true on a match.",
              "用 grok 模式匹配 `input` "
              "的文本，把每个命名捕获写为字段（带类型的捕获按其类型）；匹配时返回 true。",
              {"Grok", "RegExp"}),
          Declare("add_pattern", AddPatternChecking, AddPattern,
                  "fn add_pattern(name: str, pattern: str)",
                  "Defines a grok pattern for the later grok calls of the current block.",
                  "为当前代码块中其后的 grok 调用定义一个 grok 模式。", {"Grok"})});
}

}  // namespace qv::scripthost::extract
