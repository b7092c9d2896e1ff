// Typed access to the point's own keys: pt_kvs_get, pt_kvs_set, pt_kvs_del
// and pt_kvs_keys (no script-variable lookup).

#include "scripthost/fn_edit_common.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::edit {
namespace {

using Args = std::vector<Value>;

std::shared_ptr<const Param> Required(std::string name, std::vector<DType> kinds) {
  auto p = std::make_shared<Param>();
  p->Name = std::move(name);
  p->Type = std::move(kinds);
  return p;
}

// The default is a callable that builds a new Value on demand, and `def` is captured by copy, so
// it stays valid after this function returns.
std::shared_ptr<const Param> OptionalBool(std::string name, bool def) {
  auto p = std::make_shared<Param>();
  p->Name = std::move(name);
  p->Type = {DType::kBool};
  p->Optional = true;
  p->DefaultVal = [def] { return Value{def, DType::kBool}; };
  return p;
}

const std::string& Str(const Value& v) { return std::get<std::string>(v.v); }
bool Flag(const Value& v) { return std::get<bool>(v.v); }

// The run's point; without one the call's value is false.
PlInputPt* PointOrFalse(Task& t) {
  // On failure the helper has already appended the false result, so a caller that gets nullptr
  // must return at once without appending a second one. ptKvsKeys therefore yields false, not an
  // empty list, when there is no point.
  auto pt = getPoint(t.InData());
  if (pt.ok()) return *pt;
  t.Regs.ReturnAppend(false, DType::kBool);
  return nullptr;
}

ErrPtr ptKvsGet(Task& t, const CallExpr&, Args& a) {
  // A failed lookup, whatever its status, becomes nil and not a run error, so scripts can test the
  // result with `== nil`.
  auto v = Flag(a[1]) ? getPtKeyRaw(t.InData(), Str(a[0])) : getPtKey(t.InData(), Str(a[0]));
  if (v.ok()) {
    t.Regs.ReturnAppend(std::move(v->v), v->type);
  } else {
    t.Regs.ReturnAppend(std::monostate{}, DType::kNil);
  }
  return nullptr;
}

ErrPtr ptKvsSet(Task& t, const CallExpr&, Args& a) {
  PlInputPt* pt = PointOrFalse(t);
  if (pt == nullptr) return nullptr;
  const std::string& name = Str(a[0]);
  // The value is moved out of the argument, so `a[1]` must not be read after this. Its kind is
  // then worked out from the value itself.
  script::Elem value = std::move(a[1].v);
  DType kind = script::DectDataType(value);
  bool done;
  // The tag branch comes first, so `raw` has no effect when `as_tag` is true.
  if (Flag(a[2])) {
    done = pt->SetTag(name, std::move(value), kind);
  } else {
    // Without `raw`, a list or map is stored as text: {"a": 1} becomes the string {"a":1}. Value
    // and kind have to change together. If the conversion fails both stay as they were, and the
    // container itself goes to Set.
    if (!Flag(a[3]) && (kind == DType::kList || kind == DType::kMap)) {
      if (auto text = script::Conv2String(value, kind); text.ok()) {
        value = *std::move(text);
        kind = DType::kStr;
      }
    }
    done = pt->Set(name, std::move(value), kind);
  }
  t.Regs.ReturnAppend(done, DType::kBool);
  return nullptr;
}

ErrPtr ptKvsDel(Task& t, const CallExpr&, Args& a) {
  // Nothing is appended to the return registers, which matches the prototype without a result
  // type. The outcome of the delete is not reported.
  deletePtKey(t.InData(), Str(a[0]));
  return nullptr;
}

ErrPtr ptKvsKeys(Task& t, const CallExpr&, Args& a) {
  PlInputPt* pt = PointOrFalse(t);
  if (pt == nullptr) return nullptr;
  // The names are copied before any later write, so in `pt_kvs_set("keys", pt_kvs_keys())` the new
  // key is not in its own list.
  std::vector<script::Elem> names;
  if (Flag(a[0])) {
    for (auto& [k, v] : pt->Tags()) names.emplace_back(k);
  }
  if (Flag(a[1])) {
    for (auto& [k, v] : pt->Fields()) names.emplace_back(k);
  }
  t.Regs.ReturnAppend(script::NewList(std::move(names)), DType::kList);
  return nullptr;
}

// One row of the table below. The prototype is shared by the English and Chinese documentation.
struct TypedDecl {
  std::string name;
  std::vector<std::shared_ptr<const Param>> params;
  FnCall body;
  std::string prototype, en, zh;
};

}  // namespace

absl::Status RegisterKvsBuiltins(Registry& r) {
  const std::vector<DType> kAnyValue = {DType::kBool, DType::kInt,  DType::kFloat, DType::kStr,
                                        DType::kList, DType::kMap, DType::kNil};
  // The order of `params` fixes the indexes the bodies read: `raw` is `a[1]` in ptKvsGet but
  // `a[3]` in ptKvsSet. Reordering a row without its body would make Flag or Str read the wrong
  // argument, and std::get throws on a mismatched type.
  TypedDecl decls[] = {
      {"pt_kvs_get",
       {Required("name", {DType::kStr}), OptionalBool("raw", false)},
       ptKvsGet,
       "fn pt_kvs_get(name: str, raw: bool = false) -> any",
       "Returns the value of a key of the point, or nil.",
       "返回数据点中该 key 的值，不存在时返回 nil。"},
      {"pt_kvs_set",
       {Required("name", {DType::kStr}), Required("value", kAnyValue),
        OptionalBool("as_tag", false), OptionalBool("raw", false)},
       ptKvsSet,
       "fn pt_kvs_set(name: str, value: any, as_tag: bool = false, raw: bool = false) -> bool",
       "Writes a key of the point as a field or a tag.",
       "将 key 以字段或 tag 写入数据点。"},
      {"pt_kvs_del",
       {Required("name", {DType::kStr})},
       ptKvsDel,
       "fn pt_kvs_del(name: str)",
       "Deletes a key of the point.",
       "删除数据点中的 key。"},
      {"pt_kvs_keys",
       {OptionalBool("tags", true), OptionalBool("fields", true)},
       ptKvsKeys,
       "fn pt_kvs_keys(tags: bool = true, fields: bool = true) -> list",
       "Lists the point's key names, tags first.",
       "返回数据点的 key 名列表，tag 在前。"},
  };
  for (TypedDecl& d : decls) {
    // Parameters and body are moved out of the row, while the name and documentation strings are
    // still needed below. The first failure ends the loop, and functions added before it are not
    // removed here.
    auto f = NewFunc(d.name, std::move(d.params), std::move(d.body));
    if (!f.ok()) return f.status();
    DocText zh{d.prototype, d.zh, "", ""}, en{d.prototype, d.en, "", ""};
    if (absl::Status st = r.AddTyped(*f, zh, en, {"Point Operations"}); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::scripthost::edit
