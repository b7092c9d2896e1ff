#pragma once
// The JSON form of a condition tree, as status pages and rule dumps show it.
// Fields are left out when empty (a ParenExpr's "paren" is always written);
// numbers are bare, patterns are their printed form "re('...')", stars "*".

#include <string>

#include "absl/status/statusor.h"
#include "filter/ast.h"

namespace qv::filter {

absl::StatusOr<std::string> ToJSON(const Node& node);

}  // namespace qv::filter
