#pragma once
// Line and column of an offset for callers without a PosCache.

#include <string_view>

#include "absl/status/statusor.h"
#include "script/token.h"

namespace qv::script {

// The position of `pos` in `text`, or the error "invalid position" when pos is
// negative or beyond the text.
absl::StatusOr<LnColPos> LnCol(std::string_view text, Pos pos);

}  // namespace qv::script
