#pragma once
// fill(value, how): the gap-filling leftover of the larger query language.
// The condition grammar never builds a fill call; SplitFill takes one apart.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "filter/ast.h"

namespace qv::filter {

struct Fill {
  enum Type : int { kNil = 1, kInt = 2, kFloat = 3, kStr = 4, kLinear = 5, kPrevious = 6 };
  int FillType = 0;
  std::string Str;
  double Float = 0;
  int64_t Int = 0;
  bool Boolean = false;

  const PositionRange* Pos() const { return nullptr; }
  std::string String() const;          // "<nil>", "<42>", "<linear>" ...
  std::string StringInfluxql() const;  // "nil", "42", "linear" ...
  std::string MarshalJSON() const;     // {"type":"integer", "integer_val":42}
};

struct SplitFillResult {
  const Node* value;          // the first parameter, or the expression itself
  std::optional<Fill> fill;   // present for a fill() call
};

// A call not named fill comes back unchanged; fill needs exactly two
// parameters, the second saying how to fill.
absl::StatusOr<SplitFillResult> SplitFill(const FuncExpr& f);

}  // namespace qv::filter
