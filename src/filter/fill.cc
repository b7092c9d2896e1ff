/*
 * Takes a fill call apart into the value to fill and a description of how to fill it, and renders
 * that description as a debug string, as query text or as JSON. SplitFill sets FillType, and the
 * three renderers switch on it to choose which field to read. The value stays a pointer into the
 * caller's tree, which must outlive the result.
 */
#include "filter/fill.h"

#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "base/json_writer.h"

namespace qv::filter {
namespace {

constexpr const char* kFillKinds = "(Nil,NumberLiteral,StringLiteral,PREVIOUS,LINEAR)";

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string Fill::String() const {
  switch (FillType) {
    case kNil: return "<nil>";
    case kInt: return absl::StrFormat("<%d>", Int);
    case kFloat: return absl::StrFormat("<%f>", Float);
    case kStr: return "<" + Str + ">";
    case kLinear: return "<linear>";
    case kPrevious: return "<previous>";
    // A default-constructed Fill has FillType 0, which is no enumerator, and ends here.
    default: return "";
  }
}

std::string Fill::StringInfluxql() const {
  switch (FillType) {
    case kNil: return "nil";
    case kInt: return absl::StrFormat("%d", Int);
    case kFloat: return absl::StrFormat("%f", Float);
    case kStr: return Str;
    case kLinear: return "linear";
    case kPrevious: return "previous";
    default: return "";
  }
}

std::string Fill::MarshalJSON() const {
  switch (FillType) {
    case kNil: return R"({"type":"nil"})";
    case kInt: return absl::StrFormat(R"({"type":"integer", "integer_val":%d})", Int);
    case kFloat:
      return R"({"type":"float", "float_val":)" + base::FormatFloatV(Float) + "}";
    case kStr: {
      std::string out = R"({"type":"str", "str_val":)";
      base::AppendJsonString(&out, Str);
      return out + "}";
    }
    case kLinear: return R"({"type":"linear"})";
    case kPrevious: return R"({"type":"previous"})";
    default: return "{}";
  }
}

absl::StatusOr<SplitFillResult> SplitFill(const FuncExpr& f) {
  // The name is matched without regard to ASCII case, so FILL works too. For other calls the value
  // is the call itself and the parameter count is not checked.
  if (Lower(f.Name) != "fill") return SplitFillResult{&f, std::nullopt};
  if (f.Param.size() != 2) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "fill function only accept 2 parameter, left value and %s", kFillKinds));
  }
  const Node* how = f.Param[1].get();
  Fill fill;
  // A null parameter is given a kind that no branch below accepts, so it ends in the error instead
  // of being dereferenced.
  const NodeKind kind = how ? how->Kind() : NodeKind::kStar;
  if (kind == NodeKind::kStringLiteral) {
    fill.FillType = Fill::kStr;
    fill.Str = static_cast<const StringLiteral&>(*how).Val;
  } else if (kind == NodeKind::kIdentifier &&
             Lower(static_cast<const Identifier&>(*how).Name) == "linear") {
    fill.FillType = Fill::kLinear;
  } else if (kind == NodeKind::kIdentifier &&
             Lower(static_cast<const Identifier&>(*how).Name) == "previous") {
    fill.FillType = Fill::kPrevious;
  } else if (kind == NodeKind::kNilLiteral) {
    fill.FillType = Fill::kNil;
  } else if (kind == NodeKind::kNumberLiteral) {
    const auto& n = static_cast<const NumberLiteral&>(*how);
    fill.FillType = n.IsInt ? Fill::kInt : Fill::kFloat;
    // Both numbers are copied whatever the literal; FillType alone says which one is meant.
    fill.Int = n.Int;
    fill.Float = n.Float;
  } else {
    return absl::InvalidArgumentError(
        absl::StrFormat("unknown fill function parameter, only accept %s", kFillKinds));
  }
  return SplitFillResult{f.Param[0].get(), fill};
}

}  // namespace qv::filter
