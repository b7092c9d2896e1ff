/*
 * Supplies the steps that the built-ins of the edit family repeat at their two stages. While a
 * script is checked, the arity and key helpers turn bad arguments into errors placed at the call
 * or at the argument. While it runs, the key name is read again from the same node, and an
 * optional category is evaluated into one of three outcomes: a category, an error, or a silent
 * end. Nothing is kept between calls except the constant table of category spellings.
 */
#include "scripthost/fn_edit_common.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "base/logger.h"
#include "base/strview.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::edit {

using point::Category;

Builtin Declare(std::string name, script::FuncCheck check, script::FuncCall call,
                std::string prototype, std::string description_en, std::string description_zh,
                std::vector<std::string> categories) {
  Builtin b;
  b.name = std::move(name);
  b.check = std::move(check);
  b.call = std::move(call);
  // The prototype is copied here and moved on the next line. Swapping the two would leave the
  // English page with a moved-from string.
  b.en = {prototype, std::move(description_en), "", ""};
  b.zh = {std::move(prototype), std::move(description_zh), "", ""};
  b.categories = std::move(categories);
  return b;
}

// Both bounds are inclusive. With "func %s expects 1 arg" and a call to sample, the error reads
// "func sample expects 1 arg"; a message without "%s" is used as it stands.
ErrPtr CheckArity(const script::Task& task, const script::CallExpr& call, size_t lo, size_t hi,
                  std::string_view message) {
  if (call.Param.size() >= lo && call.Param.size() <= hi) return nullptr;
  return ErrAtName(task, call, absl::StrReplaceAll(base::ToAbsl(message), {{"%s", call.Name}}));
}

ErrPtr CheckKeyArg(const script::Task& task, const script::Node* arg) {
  auto key = getKeyName(arg);
  if (key.ok()) return nullptr;
  return ErrAt(task, arg, std::string(key.status().message()));
}

// A refused argument would give an empty key here rather than an error, so CheckKeyArg must have
// passed on the same node.
std::string KeyArg(const script::Node* arg) {
  auto key = getKeyName(arg);
  return key.ok() ? *std::move(key) : std::string();
}

std::string KindName(const script::Node* node) {
  return std::string(script::String(node == nullptr ? script::NodeType::kInvalid : node->Type()));
}

const char* GoTypeName(DType t) {
  switch (t) {
    case DType::kStr: return "string";
    case DType::kInt: return "int64";
    case DType::kFloat: return "float64";
    case DType::kBool: return "bool";
    case DType::kList: return "[]interface {}";
    case DType::kMap: return "map[string]interface {}";
    // Null and void both end up here, so messages do not tell them apart.
    default: return "nil";
  }
}

std::optional<Category> CategoryBySpelling(std::string_view text) {
  struct Spelling {
    std::string_view short_name, long_name;
    Category category;
  };
  static constexpr Spelling kSpellings[] = {
      {"M", "metric", Category::kMetric},
      {"N", "network", Category::kNetwork},
      {"O", "object", Category::kObject},
      {"CO", "custom_object", Category::kCustomObject},
      {"L", "logging", Category::kLogging},
      {"T", "tracing", Category::kTracing},
      {"R", "rum", Category::kRUM},
      {"S", "security", Category::kSecurity},
      {"DT", "dialtesting", Category::kDialTesting},
  };
  // Case matters: "M" finds metric, but "m" matches neither column and falls through to nullopt.
  for (const Spelling& s : kSpellings) {
    if (text == s.short_name || text == s.long_name) return s.category;
  }
  return std::nullopt;
}

// Callers must look at both results: a returned error stops the script, while a null return with
// *out empty means they should give up quietly.
ErrPtr EvalCategory(script::Task& task, const script::Node* arg, std::optional<Category>* out) {
  // Cleared first, so that the early returns below cannot leave a category from the caller in
  // place.
  out->reset();
  if (arg == nullptr) {
    *out = Category::kMetric;
    return nullptr;
  }
  script::Value v;
  // The error is dropped on purpose of the silent outcome: for `1 + "a"` the function returns null
  // and *out stays empty.
  if (ErrPtr err = script::RunStmt(task, arg, &v)) return nullptr;
  if (v.type == DType::kNil || v.type == DType::kVoid) {
    *out = Category::kMetric;
    return nullptr;
  }
  if (v.type != DType::kStr) {
    return ErrAt(task, arg,
                 absl::StrCat("type of parameter expected to be str, got ", GoTypeName(v.type)));
  }
  *out = CategoryBySpelling(std::get<std::string>(v.v));
  return nullptr;
}

void DebugLog(absl::string_view what, absl::string_view detail) {
  FuncsLog()->Debugf("%s: %s", std::string(what), std::string(detail));
}

}  // namespace qv::scripthost::edit
