#pragma once
// GetConds parses one condition text, e.g.
//   { source = 'nginx' or status IN [500, 502] }; { host match ['web-[0-9]+'] }
// into a WhereConditions tree, or reports the first parse error as
// "L:C parse error: msg". Safe to call from many threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "filter/ast.h"
#include "filter/token.h"

namespace qv::filter {

struct ParseError {
  std::optional<PositionRange> Pos;
  std::string Err;
  std::string Query;
  int LineOffset = 0;

  // "<line>:<col> parse error: <Err>", or Err alone when there is no position.
  std::string Error() const;
};

// The texts of several errors, one per line.
std::string ErrorsText(const std::vector<ParseError>& errs);

// On failure the status is InvalidArgument with the first error's Error()
// text; `first_error`, when given, receives that error's record.
absl::StatusOr<std::unique_ptr<WhereConditions>> GetConds(std::string_view text,
                                                         ParseError* first_error = nullptr);

// Deepest nesting a condition may have; deeper texts fail to parse with
// "expression nests too deeply".
inline constexpr int kMaxNesting = 1000;

}  // namespace qv::filter
