// cast(key, dst_type): converts the key's current value by the loose rules
// of its target type and writes it back as a field (a tag stays a tag).

#include <cmath>
#include <limits>

#include "absl/strings/str_cat.h"
#include "scripthost/aggbuckets.h"
#include "scripthost/fn_edit_common.h"
#include "scripthost/helpers.h"
#include "base/saturate.h"

namespace qv::scripthost::edit {
namespace {

using script::Elem;

// CastChecking picks one of these from the literal and Cast reads it back from PrivateData, so the
// type name is not parsed again on each run.
enum class Target { kInt, kFloat, kStr, kBool };

// The match is exact and case-sensitive: "str" and "string" both give kStr, while "Int" gives
// nullopt, which the check turns into an error.
std::optional<Target> TargetOf(std::string_view name) {
  if (name == "int") return Target::kInt;
  if (name == "float") return Target::kFloat;
  if (name == "str" || name == "string") return Target::kStr;
  if (name == "bool") return Target::kBool;
  return std::nullopt;
}

// Numbers are true unless they equal zero, which makes NaN true as well. Text is true for the six
// listed spellings only, so "yes", "2" and "tRUE" become false; null, lists and maps are false
// too.
bool LooseBool(const Elem& v) {
  switch (script::DectDataType(v)) {
    case DType::kBool: return std::get<bool>(v);
    case DType::kInt: return std::get<int64_t>(v) != 0;
    case DType::kFloat: return std::get<double>(v) != 0;
    case DType::kStr: {
      const std::string& s = std::get<std::string>(v);
      return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
    }
    default: return false;
  }
}

// Null, lists and maps become empty text, and so does a scalar whose conversion fails, so a cast
// to str raises no error.
std::string LooseString(const Elem& v, DType t) {
  if (t != DType::kStr && t != DType::kInt && t != DType::kFloat && t != DType::kBool) return "";
  auto text = script::Conv2String(v, t);
  return text.ok() ? *std::move(text) : std::string();
}

// Both number targets start from LooseFloat; the int one then drops the fraction, so text "200"
// becomes the integer 200.
script::Value doCast(const Elem& v, DType t, Target to) {
  switch (to) {
    case Target::kInt: return {base::SaturatingTruncToInt64(LooseFloat(v)), DType::kInt};
    case Target::kFloat: return {LooseFloat(v), DType::kFloat};
    case Target::kStr: return {LooseString(v, t), DType::kStr};
    case Target::kBool: return {LooseBool(v), DType::kBool};
  }
  return script::Value::Nil();
}

// The arity check has to come first, because the lines after it index Param[0] and Param[1]
// directly.
ErrPtr CastChecking(Task& t, CallExpr& c) {
  if (ErrPtr err = CheckArity(t, c, 2, 2, "func `%s' expected 2 args")) return err;
  if (ErrPtr err = CheckKeyArg(t, c.Param[0])) return err;
  const script::Node* type = c.Param[1];
  if (type == nullptr || type->Type() != script::NodeType::kStringLiteral) {
    return ErrAt(t, type, absl::StrCat("param type expect StringLiteral, got `", KindName(type), "'"));
  }
  std::optional<Target> target = TargetOf(type->AsStringLiteral().Val);
  if (!target) {
    return ErrAt(t, type, absl::StrCat("unsupported data type: ", type->AsStringLiteral().Val));
  }
  // Stored only once the name is known to be valid; Cast relies on this exact type being held
  // here.
  c.PrivateData = *target;
  return nullptr;
}

ErrPtr Cast(Task& t, const CallExpr& c) {
  const Target* target = std::any_cast<Target>(&c.PrivateData);
  // The pointer form of any_cast gives null instead of throwing when no Target is stored, and the
  // call then does nothing.
  if (target == nullptr) return nullptr;
  const std::string key = KeyArg(c.Param[0]);
  auto v = t.GetKey(key);
  // A key the point lacks is no script error: the reason goes to the debug log and the point stays
  // as it is.
  if (!v.ok()) {
    DebugLog("cast", v.status().message());
    return nullptr;
  }
  script::Value out = doCast(v->Value, v->DType, *target);
  addKey2PtWithVal(t.InData(), key, std::move(out.v), out.type, 0);
  return nullptr;
}

}  // namespace

absl::Status RegisterCastBuiltin(Registry& r) {
  return r.Add(Declare("cast", CastChecking, Cast, "fn cast(key, dst_type: str)",
                       "Converts the value of a key to int, float, str (string) or bool.",
                       "将 key 的值转换为 int、float、str（string）或 bool 类型。", {"Type"}));
}

}  // namespace qv::scripthost::edit
