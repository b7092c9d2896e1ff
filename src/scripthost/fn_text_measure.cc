// strlen and slice_string: the length of a text and a part of it, in runes.

#include "absl/strings/str_cat.h"
#include "gotext/go_unicode.h"
#include "base/go_utf8.h"
#include "script/script.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost::text {
namespace {

using script::CallExpr;
using script::DType;
using script::Task;

// Checks the argument count alone. The argument's type is known only once it has run, so strlen(1)
// passes here and fails in StrLen.
ErrPtr StrLenChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 1) {
    return ErrAtName(task, call, absl::StrCat("func `", call.Name, "` expect 1 arg"));
  }
  return nullptr;
}

ErrPtr StrLen(Task& task, const CallExpr& call) {
  script::Value v;
  if (ErrPtr e = script::RunStmt(task, call.Param[0], &v)) return e;
  if (v.type != DType::kStr) return ErrAt(task, call.Param[0], "param data type expect string");
  // An invalid byte counts as one rune: "a\xff\xe4\xbd" gives 4, the "a" and three bytes that form
  // no character.
  task.Regs.ReturnAppend(static_cast<int64_t>(gotext::RuneCount(std::get<std::string>(v.v))),
                         DType::kInt);
  return nullptr;
}

// Runes [start, end) of s, each invalid byte one rune that comes out as
// U+FFFD; empty when start is negative or not below the (lowered) end.
std::string SliceRunes(std::string_view s, int64_t start, int64_t end) {
  std::string out;
  if (start < 0) return out;
  int64_t k = 0;
  // i counts bytes and k counts runes. Stopping at whichever of the text's end and rune end comes
  // first lets end be as large as the int64 maximum. For "你好世界" with 1 and 100, the rune at k = 0
  // is skipped, the next three are copied, and i then reaches the size.
  for (size_t i = 0; i < s.size() && k < end; ++k) {
    base::DecodedRune d = base::DecodeRune(s.substr(i));
    if (k >= start) base::AppendRune(&out, d.rune);
    // Advances by the bytes read, not the bytes written: an invalid byte moves i by one although
    // U+FFFD adds three bytes to out.
    i += static_cast<size_t>(d.size);
  }
  return out;
}

// Reads args by position and type, so both must match the parameter list given in
// RegisterMeasureBuiltins.
ErrPtr SliceString(Task& task, const CallExpr&, std::vector<script::Value>& args) {
  task.Regs.ReturnAppend(SliceRunes(std::get<std::string>(args[0].v), std::get<int64_t>(args[1].v),
                                    std::get<int64_t>(args[2].v)),
                         DType::kStr);
  return nullptr;
}

std::shared_ptr<const Param> Required(std::string name, DType type) {
  auto p = std::make_shared<Param>();
  p->Name = std::move(name);
  p->Type = {type};
  return p;
}

}  // namespace

absl::StatusOr<std::shared_ptr<const Function>> TypedTextFunc(
    std::string name, std::vector<std::pair<std::string, DType>> params, FnCall body) {
  // Keeps the order of params, which is the order the body finds its args in.
  std::vector<std::shared_ptr<const Param>> ps;
  for (auto& [n, t] : params) ps.push_back(Required(std::move(n), t));
  return NewFunc(std::move(name), std::move(ps), std::move(body));
}

absl::Status RegisterMeasureBuiltins(Registry& r) {
  if (absl::Status st =
          r.Add(Declare("strlen", StrLenChecking, StrLen, "fn strlen(val: str) -> int",
                        "计算字符串的字符（Unicode 码点）个数",
                        "The number of characters (Unicode code points) of a text", {"String"}));
      !st.ok()) {
    return st;
  }
  auto f = TypedTextFunc("slice_string",
                         {{"name", DType::kStr}, {"start", DType::kInt}, {"end", DType::kInt}},
                         SliceString);
  if (!f.ok()) return f.status();
  const std::string proto = "fn slice_string(name: str, start: int, end: int) -> str";
  return r.AddTyped(*f, {proto, "返回从 start 到 end（不含）的字符", "", ""},
                    {proto, "The characters from start up to, not including, end", "", ""},
                    {"String"});
}

}  // namespace qv::scripthost::text
