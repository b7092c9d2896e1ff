// json, gjson, json_all, load_json, valid_json (and vaild_json).

#include <string>

#include "absl/strings/str_cat.h"
#include "gotext/gjson_path.h"
#include "gotext/go_json_reader.h"
#include "gotext/go_strings.h"
#include "scripthost/builtin.h"
#include "scripthost/fn_extract.h"
#include "scripthost/fn_extract_json_value.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::extract {
namespace {

using script::CallExpr;
using script::DType;
using script::Elem;
using script::Node;
using script::NodeType;
using script::Task;
using script::Value;

// A null node matches no kind, so callers test optional arguments for null first.
bool IsKind(const Node* n, std::initializer_list<NodeType> kinds) {
  if (n == nullptr) return false;
  for (NodeType k : kinds) {
    if (n->Type() == k) return true;
  }
  return false;
}

// Follows the right-hand side of a path: a.b[0] ends in an index, a[0].b does not.
bool LastIsIndex(const Node* n) {
  if (n == nullptr) return false;
  if (n->Type() == NodeType::kIndexExpr) return true;
  if (n->Type() == NodeType::kAttrExpr) return LastIsIndex(n->AsAttrExpr().Attr);
  return false;
}

// Normalising leaves five parameters in fixed order, with null for an optional one not given. JSON
// depends on those positions and on the kinds checked here.
ErrPtr JSONChecking(Task& t, CallExpr& c) {
  absl::Status st = normalizeFuncArgsDeprecated(
      c, {"input", "json_path", "newkey", "trim_space", "delete_after_extract"}, 2);
  if (!st.ok()) return ErrAtName(t, c, std::string(st.message()));
  if (auto k = getKeyName(c.Param[0]); !k.ok())
    return ErrAt(t, c.Param[0], std::string(k.status().message()));
  const Node* path = c.Param[1];
  if (!IsKind(path, {NodeType::kIdentifier, NodeType::kAttrExpr, NodeType::kIndexExpr})) {
    return ErrAt(t, path,
                 absl::StrCat("expect AttrExpr, IndexExpr or Identifier, got ", KindOf(path)));
  }
  if (const Node* k = c.Param[2];
      k && !IsKind(k, {NodeType::kIdentifier, NodeType::kStringLiteral, NodeType::kAttrExpr})) {
    return ErrAt(t, k, absl::StrCat("expect AttrExpr or Identifier, got ", KindOf(k)));
  }
  // The flags must be literals because JSON reads them from the node without evaluating anything.
  for (const Node* b : {c.Param[3], c.Param[4]}) {
    if (b && b->Type() != NodeType::kBoolLiteral) {
      return ErrAt(t, b, absl::StrCat("expect BoolLiteral, got ", KindOf(b)));
    }
  }
  // JsonGet removes members from objects only and ignores the flag on an index, so such a path is
  // turned down here.
  if (const Node* d = c.Param[4]; d && d->AsBoolLiteral().Val && LastIsIndex(path)) {
    return ErrAt(t, d, "does not support deleting elements in the list");
  }
  return nullptr;
}

// An index literal's value, truncated toward zero; false for other nodes.
bool IndexValue(const Node* n, int64_t* out) {
  if (n == nullptr) return false;
  switch (n->Type()) {
    case NodeType::kIntLiteral:
      *out = n->AsIntegerLiteral().Val;
      return true;
    case NodeType::kFloatLiteral: {
      double f = n->AsFloatLiteral().Val;
      // Keeps the cast inside the int64 range; NaN fails the comparison as well. Otherwise 2.9
      // gives 2 and -1.5, a minus applied to 1.5, gives -1.
      if (!(f > -9.2e18 && f < 9.2e18)) return false;
      *out = static_cast<int64_t>(f);
      return true;
    }
    case NodeType::kUnaryExpr: {
      const auto& u = n->AsUnaryExpr();
      if (u.Op != "-" && u.Op != "+") return false;
      if (!IndexValue(u.RHS, out)) return false;
      // Negates as unsigned, where wrapping is defined, so the smallest int64 causes no signed
      // overflow.
      if (u.Op == "-") *out = static_cast<int64_t>(0 - static_cast<uint64_t>(*out));
      return true;
    }
    default:
      return false;
  }
}

std::string TypeName(const Elem& e) { return std::string(script::String(script::DectDataType(e))); }

// The path walk over a decoded document; with `remove` the final member is
// taken out of its object.
absl::StatusOr<Elem> JsonGet(const Elem& cur, const Node* n, bool remove) {
  switch (n == nullptr ? NodeType::kInvalid : n->Type()) {
    case NodeType::kIdentifier: {
      const auto* m = std::get_if<script::MapPtr>(&cur);
      if (m == nullptr)
        return absl::InvalidArgumentError(TypeName(cur) + " unsupport identifier get");
      const std::string& name = n->AsIdentifier().Name;
      auto it = (*m)->items.find(name);
      if (it == (*m)->items.end()) return absl::NotFoundError(name + " not found");
      // Copied out first, because erasing the entry invalidates the iterator.
      Elem v = it->second;
      if (remove) (*m)->items.erase(it);
      return v;
    }
    case NodeType::kAttrExpr: {
      const auto& a = n->AsAttrExpr();
      // The left part is looked up without removal, so only the last member of the path is taken
      // out. No left part means the walk starts at the current value.
      auto left = a.Obj ? JsonGet(cur, a.Obj, false) : absl::StatusOr<Elem>(cur);
      if (!left.ok()) return left;
      if (a.Attr == nullptr) return left;
      return JsonGet(*left, a.Attr, remove);
    }
    case NodeType::kIndexExpr: {
      const auto& ix = n->AsIndexExpr();
      auto v = ix.Obj ? JsonGet(cur, ix.Obj, false) : absl::StatusOr<Elem>(cur);
      if (!v.ok()) return v;
      Elem at = *v;
      // Several indexes on one node go down one list level each, so x[0][1] takes element 0 and
      // then element 1 of that.
      for (const Node* index : ix.Index) {
        const auto* l = std::get_if<script::ListPtr>(&at);
        if (l == nullptr) return absl::InvalidArgumentError(TypeName(at) + " unsupport index get");
        int64_t i = 0;
        if (!IndexValue(index, &i)) return absl::InvalidArgumentError("index value is not int");
        int64_t size = static_cast<int64_t>((*l)->items.size());
        // Negative indexes count from the end: with three elements -1 becomes 2, while -4 becomes
        // -1 and is out of range.
        if (i < 0) i += size;
        if (i < 0 || i >= size) return absl::OutOfRangeError("index out of range");
        // The element goes through its own variable because l points into at, which the next line
        // overwrites.
        Elem next = (*l)->items[i];
        at = std::move(next);
      }
      return at;
    }
    default:
      return absl::InvalidArgumentError(absl::StrCat("json unsupport get from ", KindOf(n)));
  }
}

// The key a path writes to without newkey: its own text.
std::string PathName(const Node* path) {
  auto name = getKeyName(path);
  return name.ok() ? *name : script::String(path);
}

// Decodes the text, walks the path and writes the result. Missing input, bad JSON or a failed
// lookup is logged and leaves the point as it was, and the script goes on.
ErrPtr JSON(Task& t, const CallExpr& c) {
  // Needs no test, as JSONChecking has already accepted this node.
  std::string input_key = *getKeyName(c.Param[0]);
  auto text = t.GetKeyConv2Str(input_key);
  if (!text.ok()) {
    LogDebug(absl::StrCat("json: key `", input_key, "': ", text.status().message()));
    return nullptr;
  }
  std::string target = c.Param[2] ? *getKeyName(c.Param[2]) : PathName(c.Param[1]);
  bool trim_space = c.Param[3] == nullptr || c.Param[3]->AsBoolLiteral().Val;
  bool remove = c.Param[4] != nullptr && c.Param[4]->AsBoolLiteral().Val;

  auto doc = DecodeJsonValue(*text);
  if (!doc.ok()) {
    LogDebug(absl::StrCat("json: ", doc.status().message()));
    return nullptr;
  }
  // With remove set, this call also edits doc in place, so the encoding below already lacks the
  // member.
  auto v = JsonGet(doc->v, c.Param[1], remove);
  if (!v.ok()) {
    LogDebug(absl::StrCat("json: ", v.status().message()));
    return nullptr;
  }
  std::string rewritten;
  // Encoded before any field is written, so a failure here changes neither the target nor the
  // source.
  if (remove) {
    auto encoded = script::ToJson(doc->v);
    if (!encoded.ok()) {
      LogDebug(absl::StrCat("json: ", encoded.status().message()));
      return nullptr;
    }
    rewritten = std::move(*encoded);
  }
  Elem value = std::move(*v);
  DType kind = script::DectDataType(value);
  // Only a string result is trimmed; strings inside a map or list keep their spaces.
  if (kind == DType::kStr && trim_space) {
    value = std::string(gotext::GoTrimSpace(std::get<std::string>(value)));
  }
  switch (kind) {
    case DType::kStr:
    case DType::kList:
    case DType::kMap:
    case DType::kFloat:
    case DType::kBool:
      break;
    // Any other kind, nil for one, ends here without a field, and even with remove set the source
    // text is not rewritten.
    default:
      return nullptr;
  }
  // The source loses the member only after the target has been written, so a failed write does not
  // lose the value.
  if (addKey2PtWithVal(t.InData(), target, std::move(value), kind, 0) && remove) {
    addKey2PtWithVal(t.InData(), input_key, std::move(rewritten), DType::kStr, 0);
  }
  return nullptr;
}

// Identifiers are accepted for path and key because GJSON evaluates them, so a variable can supply
// either; json instead takes its path as written.
ErrPtr GJSONChecking(Task& t, CallExpr& c) {
  absl::Status st = normalizeFuncArgsDeprecated(c, {"input", "json_path", "key_name"}, 2);
  if (!st.ok()) return ErrAtName(t, c, std::string(st.message()));
  if (auto k = getKeyName(c.Param[0]); !k.ok())
    return ErrAt(t, c.Param[0], std::string(k.status().message()));
  if (!IsKind(c.Param[1], {NodeType::kIdentifier, NodeType::kStringLiteral})) {
    return ErrAt(
        t, c.Param[1],
        absl::StrCat("expect AttrExpr, IndexExpr or Identifier, got ", KindOf(c.Param[1])));
  }
  if (const Node* k = c.Param[2];
      k && !IsKind(k, {NodeType::kIdentifier, NodeType::kStringLiteral})) {
    return ErrAt(t, k, absl::StrCat("expect AttrExpr or Identifier, got ", KindOf(k)));
  }
  return nullptr;
}

// Evaluates a node that must give a str.
ErrPtr EvalStr(Task& t, const Node* n, std::string* out) {
  Value v;
  if (ErrPtr e = script::RunStmt(t, n, &v)) return e;
  if (v.type != DType::kStr) return ErrAt(t, n, "param data type expect string");
  *out = std::get<std::string>(std::move(v.v));
  return nullptr;
}

ErrPtr GJSON(Task& t, const CallExpr& c) {
  std::string path, target;
  // Path and target are evaluated before the input is read, so a wrong type is an error even when
  // the input field is missing.
  if (ErrPtr e = EvalStr(t, c.Param[1], &path)) return e;
  if (c.Param[2] == nullptr) {
    // Without a third argument the path text itself becomes the field name, dots included.
    target = path;
  } else if (ErrPtr e = EvalStr(t, c.Param[2], &target)) {
    return e;
  }
  std::string input_key = *getKeyName(c.Param[0]);
  auto text = t.GetKeyConv2Str(input_key);
  if (!text.ok()) {
    LogDebug(absl::StrCat("gjson: key `", input_key, "': ", text.status().message()));
    return nullptr;
  }
  gotext::GJsonResult r = gotext::GJsonGet(*text, path);
  using Kind = gotext::GJsonResult::Kind;
  switch (r.kind) {
    case Kind::kTrue:
    case Kind::kFalse:
      addKey2PtWithVal(t.InData(), target, r.kind == Kind::kTrue, DType::kBool, 0);
      break;
    case Kind::kNumber:
      addKey2PtWithVal(t.InData(), target, r.num, DType::kFloat, 0);
      break;
    case Kind::kString:
      addKey2PtWithVal(t.InData(), target, std::move(r.str), DType::kStr, 0);
      break;
    // Objects and arrays are stored as the slice of source text they came from, not encoded again,
    // so spacing and member order stay.
    case Kind::kJSON:
      addKey2PtWithVal(t.InData(), target, std::string(r.raw), DType::kStr, 0);
      break;
    // Any other kind of result writes no field and gives no error.
    default:
      break;
  }
  return nullptr;
}

constexpr std::string_view kJsonAllDisabled = "warning: json_all() is disabled";

// Accepts any arguments, so scripts that still call json_all compile; the check and the run each
// log the warning and do nothing else.
ErrPtr JSONAllChecking(Task&, CallExpr&) {
  LogDebug(kJsonAllDisabled);
  return nullptr;
}

ErrPtr JSONAll(Task&, const CallExpr&) {
  LogDebug(kJsonAllDisabled);
  return nullptr;
}

// Counts the arguments so that the calls can use Param[0]; the argument's type is left to the run.
ErrPtr OneArgChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 1) return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expects 1 arg"));
  return nullptr;
}

// Text that is not JSON gives nil, while an argument that is not a str is an error.
ErrPtr LoadJSON(Task& t, const CallExpr& c) {
  std::string text;
  if (ErrPtr e = EvalStr(t, c.Param[0], &text)) return e;
  auto v = DecodeJsonValue(text);
  if (!v.ok()) {
    t.Regs.ReturnAppend(std::monostate{}, DType::kNil);
  } else {
    t.Regs.ReturnAppend(std::move(v->v), v->type);
  }
  return nullptr;
}

// A value that is not a str gives false rather than an error, unlike load_json; only a failure to
// evaluate the argument is passed on.
ErrPtr ValidJSON(Task& t, const CallExpr& c) {
  Value v;
  if (ErrPtr e = script::RunStmt(t, c.Param[0], &v)) return e;
  bool valid = v.type == DType::kStr && gotext::ValidGoJson(std::get<std::string>(v.v));
  t.Regs.ReturnAppend(valid, DType::kBool);
  return nullptr;
}

}  // namespace

// The documented built-ins go in as one list; json_all and the alias follow separately, and the
// first failure ends the registration.
absl::Status RegisterJsonBuiltins(Registry& r) {
  if (absl::Status st = AddAll(
          r,
          {
              Declare(
                  "json", JSONChecking, JSON,
                  "fn json(input: str, json_path, newkey, trim_space: bool = true, "
                  "delete_after_extract = false)",
                  "Extracts the member at `json_path` from the JSON text of `input` into the field "
                  "`newkey` (the path's own name when absent), optionally removing it from the "
                  "source.",
                  "从 `input` 的 JSON 文本中按 `json_path` 提取成员写入字段 "
                  "`newkey`（缺省时为路径本身的名字），"
                  "可选地从原文中删除该成员。",
                  {"JSON"}),
              Declare(
                  "gjson", GJSONChecking, GJSON, "fn gjson(input, json_path: str, newkey: str)",
                  "Extracts a value from the JSON text of `input` by a dotted path; objects and "
                  "arrays keep their text as written.",
                  "按点分路径从 `input` 的 JSON 文本中提取值；对象和数组保留原文。", {"Other"}),
              Declare("load_json", OneArgChecking, LoadJSON,
                      "fn load_json(val: str) nil|bool|float|map|list",
                      "Decodes JSON text into a script value; nil when the text is not JSON.",
                      "把 JSON 文本解码为脚本值；不是 JSON 时返回 nil。", {"JSON"}),
              Declare("valid_json", OneArgChecking, ValidJSON, "fn valid_json(val: str) bool",
                      "Whether the value is a str holding one complete JSON text.",
                      "判断值是否为一个完整的 JSON 文本。", {"JSON"}),
          });
      !st.ok()) {
    return st;
  }
  // Filled in by hand instead of through Declare, as it carries no texts and is marked
  // undocumented.
  Builtin json_all;
  json_all.name = "json_all";
  json_all.check = JSONAllChecking;
  json_all.call = JSONAll;
  json_all.documented = false;
  if (absl::Status st = r.Add(std::move(json_all)); !st.ok()) return st;
  // Added once valid_json itself is in the registry, so the name it refers to exists.
  return r.AddAlias("vaild_json", "valid_json");
}

}  // namespace qv::scripthost::extract
