// The script cache: cache_set stores a value under a key for a number of
// seconds, cache_get reads it back on later runs of the same script.

#include <limits>

#include "scripthost/cache.h"
#include "scripthost/fn_edit_common.h"
#include "scripthost/helpers.h"
#include "scripthost/values.h"

namespace qv::scripthost::edit {
namespace {

constexpr int64_t kDefaultExpirySeconds = 100;
// Expiries beyond Go's nanosecond range (about 292 years) count as that range.
constexpr int64_t kMaxExpirySeconds = std::numeric_limits<int64_t>::max() / 1000000000;

Cache* ScriptCache(const Task& t) {
  auto pt = getPoint(t.InData());
  return pt.ok() ? (*pt)->GetCache().get() : nullptr;
}

ErrPtr EvalKey(Task& t, const script::Node* n, std::string* key) {
  Value v;
  if (ErrPtr err = script::RunStmt(t, n, &v)) return err;
  if (v.type != DType::kStr) return ErrAt(t, n, "param data type expect string");
  *key = std::get<std::string>(std::move(v.v));
  return nullptr;
}

// A stored value is a copy in host form: scalars, and lists and maps of
// scalars. Deeper containers are not stored, so no run shares a container
// with another and every hit comes back with its own kind.
bool ToStored(const Value& v, point::PlainValue* out) {
  switch (v.type) {
    case DType::kList: {
      point::PlainList l;
      if (!ListToPlain(*std::get<script::ListPtr>(v.v), &l)) return false;
      *out = std::move(l);
      return true;
    }
    case DType::kMap: {
      point::PlainMap m;
      if (!MapToPlain(*std::get<script::MapPtr>(v.v), &m)) return false;
      *out = std::move(m);
      return true;
    }
    case DType::kVoid:
      *out = point::PlainValue();
      return true;
    default: return ScalarToPlain(v.v, out);
  }
}

ErrPtr CacheGet(Task& t, const CallExpr& c) {
  std::string key;
  if (ErrPtr err = EvalKey(t, c.Param[0], &key)) return err;
  Value out = Value::Nil();
  if (Cache* cache = ScriptCache(t)) {
    auto hit = cache->Get(key);
    if (hit.ok() && hit->has_value()) out = FromPlain(**hit);
  }
  t.Regs.ReturnAppend(std::move(out.v), out.type);
  return nullptr;
}

ErrPtr CacheSetChecking(Task& t, CallExpr& c) {
  absl::Status st = normalizeFuncArgsDeprecated(c, {"key", "value", "exp"}, 2);
  return st.ok() ? nullptr : ErrAtName(t, c, std::string(st.message()));
}

ErrPtr CacheSet(Task& t, const CallExpr& c) {
  std::string key;
  if (ErrPtr err = EvalKey(t, c.Param[0], &key)) return err;
  Value value;
  if (ErrPtr err = script::RunStmt(t, c.Param[1], &value)) return err;
  int64_t exp = kDefaultExpirySeconds;
  if (const script::Node* n = c.Param[2]) {
    Value v;
    if (ErrPtr err = script::RunStmt(t, n, &v)) return err;
    if (v.type != DType::kInt) return ErrAt(t, n, "param data type expect int or nil");
    exp = std::min(std::get<int64_t>(v.v), kMaxExpirySeconds);
  }
  Cache* cache = ScriptCache(t);
  if (cache == nullptr || exp <= 0) return nullptr;
  point::PlainValue stored;
  if (!ToStored(value, &stored)) {
    DebugLog("cache_set", "nested lists and maps are not cached");
    return nullptr;
  }
  (void)cache->Set(key, std::move(stored), absl::Seconds(exp));
  return nullptr;
}

}  // namespace

absl::Status RegisterCacheBuiltins(Registry& r) {
  Builtin all[] = {
      Declare(
          "cache_get",
          [](Task& t, CallExpr& c) { return CheckArity(t, c, 1, 1, "func %s expects 1 arg"); },
          CacheGet, "fn cache_get(key: str) nil|str",
          "Reads a value the script stored with cache_set, or nil.",
          "读取脚本用 cache_set 保存的值，不存在时返回 nil。", {"Other"}),
      Declare("cache_set", CacheSetChecking, CacheSet,
              "fn cache_set(key: str, value: str, expiration: int) nil",
              "Stores a value for later runs of the script, for `exp` seconds (default 100).",
              "为脚本之后的运行保存一个值，保存 `exp` 秒（默认 100）。", {"Other"}),
  };
  for (Builtin& b : all) {
    if (absl::Status st = r.Add(std::move(b)); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::scripthost::edit
