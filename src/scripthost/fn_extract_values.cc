// value_type, len, append, delete.

#include <string>

#include "absl/strings/str_cat.h"
#include "scripthost/builtin.h"
#include "scripthost/fn_extract.h"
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

ErrPtr ValueTypeChecking(Task& t, CallExpr& c) {
  absl::Status st = normalizeFuncArgsDeprecated(c, {"val"}, 1);
  return st.ok() ? nullptr : ErrAtName(t, c, std::string(st.message()));
}

ErrPtr ValueType(Task& t, const CallExpr& c) {
  Value v;
  std::string name;
  if (ErrPtr e = script::RunStmt(t, c.Param[0], &v); e == nullptr) {
    switch (v.type) {
      case DType::kBool:
      case DType::kInt:
      case DType::kFloat:
      case DType::kStr:
      case DType::kList:
      case DType::kMap:
        name = std::string(script::String(v.type));
        break;
      default:
        break;
    }
  }
  t.Regs.ReturnAppend(std::move(name), DType::kStr);
  return nullptr;
}

ErrPtr LenChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 1) return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expected 1"));
  return nullptr;
}

ErrPtr Len(Task& t, const CallExpr& c) {
  Value v;
  if (ErrPtr e = script::RunStmt(t, c.Param[0], &v)) return e;
  int64_t n = 0;
  if (const auto* s = std::get_if<std::string>(&v.v)) n = static_cast<int64_t>(s->size());
  if (const auto* l = std::get_if<script::ListPtr>(&v.v))
    n = static_cast<int64_t>((*l)->items.size());
  if (const auto* m = std::get_if<script::MapPtr>(&v.v))
    n = static_cast<int64_t>((*m)->items.size());
  t.Regs.ReturnAppend(n, DType::kInt);
  return nullptr;
}

ErrPtr doAppendChecking(Task& t, const CallExpr& c) {
  if (c.Param.size() != 2) return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expects 2 args"));
  if (c.Param[0] == nullptr || c.Param[0]->Type() != NodeType::kIdentifier) {
    return ErrAt(t, c.Param[0],
                 absl::StrCat("the first param expects Identifier, got ", KindOf(c.Param[0])));
  }
  return nullptr;
}

ErrPtr AppendChecking(Task& t, CallExpr& c) { return doAppendChecking(t, c); }

ErrPtr Append(Task& t, const CallExpr& c) {
  if (ErrPtr e = doAppendChecking(t, c)) return e;
  const std::string& name = c.Param[0]->AsIdentifier().Name;
  auto held = t.GetKey(name);
  if (!held.ok()) {
    LogDebug(absl::StrCat("key `", name, "` does not exist, ignored"));
    return nullptr;
  }
  const auto* list = std::get_if<script::ListPtr>(&held->Value);
  if (held->DType != DType::kList || list == nullptr) {
    LogDebug(absl::StrCat("cannot append to a ", std::string(script::String(held->DType))));
    return nullptr;
  }
  Value elem;
  if (ErrPtr e = script::RunStmt(t, c.Param[1], &elem)) return e;
  std::vector<Elem> items = (*list)->items;
  items.push_back(std::move(elem.v));
  t.Regs.ReturnAppend(script::NewList(std::move(items)), DType::kList);
  return nullptr;
}

ErrPtr DeleteMapItemChecking(Task& t, CallExpr& c) {
  absl::Status st = normalizeFuncArgsDeprecated(c, {"src", "key"}, 2);
  if (!st.ok()) return ErrAtName(t, c, std::string(st.message()));
  const Node* src = c.Param[0];
  if (src == nullptr ||
      (src->Type() != NodeType::kIdentifier && src->Type() != NodeType::kIndexExpr)) {
    return ErrAt(t, src,
                 absl::StrCat("param key expect IndexExpr or Identifier, got ", KindOf(src)));
  }
  if (c.Param[1] == nullptr || c.Param[1]->Type() != NodeType::kStringLiteral) {
    return ErrAt(t, c.Param[1],
                 absl::StrCat("param key expect StringLiteral, got ", KindOf(c.Param[1])));
  }
  return nullptr;
}

// The value an index expression reaches through lists and maps, or nothing.
std::optional<Elem> searchListAndMap(Task& t, const script::IndexExpr& ix) {
  if (ix.Obj == nullptr || ix.Obj->Type() != NodeType::kIdentifier) return std::nullopt;
  auto held = t.GetKey(ix.Obj->AsIdentifier().Name);
  if (!held.ok()) return std::nullopt;
  Elem cur = held->Value;
  for (const Node* index : ix.Index) {
    Value key;
    if (ErrPtr e = script::RunStmt(t, index, &key)) return std::nullopt;
    if (const auto* l = std::get_if<script::ListPtr>(&cur)) {
      if (key.type != DType::kInt) return std::nullopt;
      int64_t i = std::get<int64_t>(key.v);
      int64_t size = static_cast<int64_t>((*l)->items.size());
      if (i < 0) i += size;
      if (i < 0 || i >= size) return std::nullopt;
      Elem next = (*l)->items[i];
      cur = std::move(next);
    } else if (const auto* m = std::get_if<script::MapPtr>(&cur)) {
      if (key.type != DType::kStr) return std::nullopt;
      auto it = (*m)->items.find(std::get<std::string>(key.v));
      if (it == (*m)->items.end()) return std::nullopt;
      Elem next = it->second;
      cur = std::move(next);
    } else {
      return std::nullopt;
    }
  }
  return cur;
}

ErrPtr DeleteMapItem(Task& t, const CallExpr& c) {
  const std::string& key = c.Param[1]->AsStringLiteral().Val;
  const Node* src = c.Param[0];
  Elem target;
  if (src->Type() == NodeType::kIdentifier) {
    const std::string& name = src->AsIdentifier().Name;
    auto held = t.GetKey(name);
    if (!held.ok()) {
      LogDebug(absl::StrCat("key `", name, "' not exist, ignored"));
      return nullptr;
    }
    target = held->Value;
  } else if (auto reached = searchListAndMap(t, src->AsIndexExpr())) {
    target = std::move(*reached);
  }
  if (auto* m = std::get_if<script::MapPtr>(&target)) (*m)->items.erase(key);
  return nullptr;
}

}  // namespace

absl::Status RegisterValueBuiltins(Registry& r) {
  return AddAll(
      r,
      {
          Declare("value_type", ValueTypeChecking, ValueType, "fn value_type(val) str",
                  "The type of a value: bool, int, float, str, list or map; the empty str for nil.",
                  "值的类型：bool、int、float、str、list 或 map；nil 时为空字符串。", {"JSON"}),
          Declare("len", LenChecking, Len, "fn len(val: str|map|list) int",
                  "The length of a str in bytes, or the number of elements of a list or map; 0 for "
                  "other values.",
                  "字符串的字节长度，或列表、字典的元素个数；其他值为 0。", {"Other"}),
          Declare("append", AppendChecking, Append, "fn append(arr, elem) arr",
                  "A new list: the elements of `arr` followed by `elem`.",
                  "返回新列表：`arr` 的元素后接 `elem`。", {"Other"}),
          Declare(
              "delete", DeleteMapItemChecking, DeleteMapItem,
              "fn delete(src: map[string]any, key: str)",
              "Removes the member `key` from a map, in place; `src` may index into nested lists "
              "and maps.",
              "从字典中就地删除成员 `key`；`src` 可以索引嵌套的列表和字典。", {"JSON", "Other"}),
      });
}

}  // namespace qv::scripthost::extract
