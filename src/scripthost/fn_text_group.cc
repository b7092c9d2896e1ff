// group_between and group_in: a fixed value for a key's value that falls in a
// closed interval or in a list.

#include "absl/strings/str_cat.h"
#include "base/go_float.h"
#include "gotext/go_strconv.h"
#include "script/script.h"
#include "scripthost/fn_text_internal.h"

namespace qv::scripthost::text {
namespace {

using script::CallExpr;
using script::DType;
using script::Node;
using script::NodeType;
using script::Task;

bool IsNumber(const Node* n) {
  return n->Type() == NodeType::kIntLiteral || n->Type() == NodeType::kFloatLiteral;
}
// Callers must have passed the node through IsNumber, since anything but an integer literal is
// read as a float. Integers beyond 2^53 may be rounded.
double NumberOf(const Node* n) {
  return n->Type() == NodeType::kIntLiteral ? static_cast<double>(n->AsIntegerLiteral().Val)
                                            : n->AsFloatLiteral().Val;
}

// The list's elements in their script text between brackets, separated by
// blanks; "[]" for a node that is not a list.
std::string BlankList(const Node* n) {
  std::string out = "[";
  if (n->Type() == NodeType::kListLiteral) {
    const auto& items = n->AsListLiteral().List;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.append(script::String(items[i]));
    }
  }
  return out + "]";
}

// A scalar literal as the replacement value; false for any other node.
bool Replacement(const Node* n, script::Value* v) {
  // Only the four scalar literals are taken. An identifier, a list or nil gives false and leaves
  // *v untouched, and the two callers treat that differently.
  switch (n->Type()) {
    case NodeType::kStringLiteral:
      *v = {n->AsStringLiteral().Val, DType::kStr};
      return true;
    case NodeType::kIntLiteral:
      *v = {n->AsIntegerLiteral().Val, DType::kInt};
      return true;
    case NodeType::kFloatLiteral:
      *v = {n->AsFloatLiteral().Val, DType::kFloat};
      return true;
    case NodeType::kBoolLiteral:
      *v = {n->AsBoolLiteral().Val, DType::kBool};
      return true;
    default:
      return false;
  }
}

// The replacement goes under the fourth argument's key, else over the key.
ErrPtr WriteReplacement(Task& task, const CallExpr& call, const std::string& key, script::Value v) {
  std::string target = key;
  // The checks admit only three or four arguments, so anything but four means that no separate
  // target was given and the source key is overwritten.
  if (call.Param.size() == 4) {
    if (ErrPtr e = KeyArg(task, call.Param[3], &target)) return e;
  }
  // The value is written with the literal's own type, so a string key can become an integer one.
  addKey2PtWithVal(task.InData(), target, std::move(v.v), v.type, 0);
  return nullptr;
}

// Checks what can be known before a run: the argument count, the key names and an interval of two
// number literals in ascending order. The replacement's kind is not looked at here, so an
// unsupported one shows up in Group.
ErrPtr GroupChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 3 && call.Param.size() != 4) {
    return ErrAtName(task, call, absl::StrCat("func `", call.Name, "' expected 3 or 4 args"));
  }
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  if (call.Param.size() == 4) {
    // The name read here is thrown away. The call is made for its error, so that a bad new key is
    // reported before the script runs.
    if (ErrPtr e = KeyArg(task, call.Param[3], &key)) return e;
  }
  const Node* range = call.Param[1];
  if (range->Type() != NodeType::kListLiteral || range->AsListLiteral().List.size() != 2) {
    return ErrAt(
        task, range,
        absl::StrCat("param between range value `", BlankList(range), "' is not expected"));
  }
  const auto& bounds = range->AsListLiteral().List;
  for (const Node* b : bounds) {
    if (!IsNumber(b)) {
      // The error points at the offending bound, while its message prints the whole list for
      // context.
      return ErrAt(task, b, absl::StrCat("range value `", BlankList(range), "' is not expected"));
    }
  }
  const double start = NumberOf(bounds[0]), end = NumberOf(bounds[1]);
  // Equal bounds pass, so [5, 5] is a valid interval that holds the single value 5.
  if (start > end) {
    return ErrAtName(task, call,
                     absl::StrCat("range value start ", base::FormatFloatV(start), " must le end ",
                                  base::FormatFloatV(end)));
  }
  return nullptr;
}

// The loose float of a value; 0 for values that do not convert.
double LooseFloat(const script::Varb& v) {
  switch (v.DType) {
    case DType::kInt:
      return static_cast<double>(std::get<int64_t>(v.Value));
    case DType::kFloat:
      return std::get<double>(v.Value);
    case DType::kBool:
      return std::get<bool>(v.Value) ? 1 : 0;
    case DType::kStr:
      // The text "204" counts as 204 and so falls in [200, 299]. Text that does not parse counts
      // as 0, so "abc" falls in an interval that holds 0, such as [-1, 1].
      return gotext::ParseFloat(std::get<std::string>(v.Value)).value_or(0);
    default:
      return 0;
  }
}

// Replaces the value when its loose float lies in the interval. With [200, 299] and "OK", a status
// of 204 writes "OK" under the fourth argument's key, or over status when there is none. A missing
// key is logged and skipped.
ErrPtr Group(Task& task, const CallExpr& call) {
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  std::optional<script::Varb> v = ValueOrLogMissing(task, key);
  if (!v) return nullptr;
  const auto& bounds = call.Param[1]->AsListLiteral().List;
  const double x = LooseFloat(*v);
  // Both ends belong to the interval. The test is written as a negated match so that NaN, for
  // which each comparison is false, counts as outside.
  if (!(NumberOf(bounds[0]) <= x && x <= NumberOf(bounds[1]))) return nullptr;
  script::Value replacement;
  // The replacement is examined after the match, so an unsupported kind raises its error only for
  // points whose value lies in the interval.
  if (!Replacement(call.Param[2], &replacement)) {
    DebugLine("unknown group elements: ", KindName(call.Param[2]));
    return ErrAtName(task, call, "unsupported group type");
  }
  return WriteReplacement(task, call, key, std::move(replacement));
}

// Looks at the count, the key and the optional new key. The list and the replacement are left to
// the run, where an unusable one makes the call do nothing.
ErrPtr GroupInChecking(Task& task, CallExpr& call) {
  if (call.Param.size() != 3 && call.Param.size() != 4) {
    return ErrAtName(task, call, absl::StrCat("func ", call.Name, " expected 3 or 4 args"));
  }
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  if (call.Param.size() == 4) {
    NodeType t = call.Param[3]->Type();
    if (t != NodeType::kIdentifier && t != NodeType::kStringLiteral && t != NodeType::kAttrExpr) {
      return ErrAt(task, call.Param[3],
                   absl::StrCat("param new-key expect AttrExpr, StringLiteral or Identifier, got ",
                                KindName(call.Param[3])));
    }
  }
  return nullptr;
}

// The candidates of group_in's second argument; null when there are none.
script::ListPtr Candidates(Task& task, const Node* n) {
  script::Value v;
  // An identifier names a key that may hold the list, so the candidates can differ from one run to
  // the next. A list literal is evaluated afresh on each call.
  if (n->Type() == NodeType::kIdentifier) {
    absl::StatusOr<script::Varb> var = task.GetKey(n->AsIdentifier().Name);
    if (!var.ok()) return nullptr;
    v = {var->Value, var->DType};
  } else if (n->Type() == NodeType::kListLiteral) {
    // An evaluation error is dropped and becomes null, which GroupIn treats as having no
    // candidates.
    if (script::RunStmt(task, n, &v) != nullptr) return nullptr;
  } else {
    return nullptr;
  }
  // The type is tested before std::get, which would throw on any other alternative. A key holding
  // a plain string therefore gives null.
  return v.type == DType::kList ? std::get<script::ListPtr>(v.v) : nullptr;
}

// Writes the replacement when the key's value equals an item of the list. A missing key, an
// unusable list and a value outside the list each end the call with the point unchanged and no
// error.
ErrPtr GroupIn(Task& task, const CallExpr& call) {
  std::string key;
  if (ErrPtr e = KeyArg(task, call.Param[0], &key)) return e;
  absl::StatusOr<script::Varb> v = task.GetKey(key);
  if (!v.ok()) return nullptr;
  script::ListPtr candidates = Candidates(task, call.Param[1]);
  if (candidates == nullptr) return nullptr;
  bool member = false;
  for (const script::Elem& c : candidates->items) {
    // The stored value is compared as it is, without the loose conversion to float that
    // group_between applies. An empty list leaves member false.
    if (script::DeepEqual(v->Value, c)) {
      member = true;
      break;
    }
  }
  script::Value replacement;
  // The replacement is read only for a member. An unsupported kind is passed over silently here,
  // whereas group_between returns an error for it.
  if (!member || !Replacement(call.Param[2], &replacement)) return nullptr;
  return WriteReplacement(task, call, key, std::move(replacement));
}

}  // namespace

absl::Status RegisterGroupBuiltins(Registry& r) {
  if (absl::Status st = r.Add(
          Declare("group_between", GroupChecking, Group,
                  "fn group_between(key, between: list, new_value, new_key)",
                  "若字段值在 between 指定的闭区间内，则将其替换为 new_value（或写入 new_key）",
                  "When the key's value lies in the closed interval, writes new_value over it (or "
                  "under new_key)",
                  {"Other"}));
      !st.ok()) {
    // A failure here returns at once, so group_in is not registered after a failed group_between.
    return st;
  }
  return r.Add(Declare("group_in", GroupInChecking, GroupIn,
                       "fn group_in(key, range: list, new_value, new-key = \"\")",
                       "若字段值在列表 range 中，则将其替换为 new_value（或写入 new-key）",
                       "When the key's value is in the list, writes new_value over it (or under "
                       "new-key)",
                       {"Other"}));
}

}  // namespace qv::scripthost::text
