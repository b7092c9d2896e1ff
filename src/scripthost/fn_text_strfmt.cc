// strfmt: Go's printf-style formatting of script values into a key.

#include <unordered_set>

#include "absl/strings/str_cat.h"
#include "gotext/go_fmt.h"
#include "script/script.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost::text {
namespace {

using gotext::FmtValue;
using script::CallExpr;
using script::Task;

// Containers nested deeper than this, or that contain themselves, print as
// "[...]": the formatter recurses once per level.
constexpr int kMaxDepth = 100;

FmtValue Truncated() { return FmtValue::String("[...]"); }

// What converting the arguments may still take of the string bound. A
// container held many times over is converted each time, so the arguments can
// stand for far more than the values' own size; each value is charged its
// text and a share that keeps the converted tree itself small.
struct Budget {
  static constexpr size_t kPerValue = 16;
  size_t left = script::kMaxStringLen;
  bool Take(const script::Elem& e) {
    const auto* s = std::get_if<std::string>(&e);
    const size_t cost = kPerValue + (s != nullptr ? s->size() : 0);
    if (cost > left) {
      left = 0;
      return false;
    }
    left -= cost;
    return true;
  }
};

FmtValue ToFmt(const script::Elem& e, int depth, std::unordered_set<const void*>& path,
               Budget& budget) {
  if (!budget.Take(e)) return FmtValue::Nil();
  return std::visit(
      [&](const auto& v) -> FmtValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return FmtValue::Bool(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return FmtValue::Int(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return FmtValue::Float(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return FmtValue::String(v);
        } else if constexpr (std::is_same_v<T, script::ListPtr> ||
                             std::is_same_v<T, script::MapPtr>) {
          if (v == nullptr) return FmtValue::Nil();
          if (depth >= kMaxDepth || !path.insert(v.get()).second) return Truncated();
          FmtValue out;
          if constexpr (std::is_same_v<T, script::ListPtr>) {
            out.kind = FmtValue::Kind::kList;
            for (const script::Elem& item : v->items)
              out.list.push_back(ToFmt(item, depth + 1, path, budget));
          } else {
            out.kind = FmtValue::Kind::kMap;
            for (const auto& [k, item] : v->items) {
              out.map.push_back({k, ToFmt(item, depth + 1, path, budget)});
            }
          }
          path.erase(v.get());
          return out;
        } else {
          return FmtValue::Nil();
        }
      },
      e);
}

ErrPtr StrfmtChecking(Task& task, CallExpr& call) {
  if (call.Param.size() < 2) {
    return ErrAtName(task, call, absl::StrCat("func `", call.Name, "' expects more than 2 args"));
  }
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  return ExpectStringLiteral(task, call.Param[1], "param fmt expects");
}

ErrPtr Strfmt(Task& task, const CallExpr& call) {
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  std::vector<FmtValue> args;
  args.reserve(call.Param.size() - 2);
  std::unordered_set<const void*> path;
  Budget budget;
  for (size_t i = 2; i < call.Param.size(); ++i) {
    script::Value v;
    if (ErrPtr e = script::RunStmt(task, call.Param[i], &v)) {
      args.push_back(FmtValue::Nil());  // a failed argument counts as null
      continue;
    }
    args.push_back(ToFmt(v.v, 0, path, budget));
    if (budget.left == 0) return task.NewRunError(call.NamePos, "string too long");
  }
  WriteStr(task, key, gotext::GoSprintf(call.Param[1]->AsStringLiteral().Val, args));
  return nullptr;
}

}  // namespace

absl::Status RegisterStrfmtBuiltin(Registry& r) {
  return r.Add(Declare("strfmt", StrfmtChecking, Strfmt, "fn strfmt(key, fmt: str, args ...)",
                       "对已提取的字段按 fmt 进行格式化（%v %s %d %q 等），结果写入 key",
                       "Formats the arguments by fmt (%v, %s, %d, %q and so on) into the key",
                       {"String"}));
}

}  // namespace qv::scripthost::text
