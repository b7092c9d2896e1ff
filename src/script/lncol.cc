/*
 * Turns a byte offset into a line and column, both counted from 1, by scanning the text before it.
 */
#include "script/lncol.h"

#include <algorithm>

namespace qv::script {

absl::StatusOr<LnColPos> LnCol(std::string_view text, Pos pos) {
  if (pos < 0 || pos > static_cast<Pos>(text.size())) {
    return absl::InvalidArgumentError("invalid position");
  }
  const std::string_view head = text.substr(0, static_cast<size_t>(pos));
  const auto lines = std::count(head.begin(), head.end(), '\n');
  const auto last_nl = head.rfind('\n');
  // With -1 as the newline before line one, offset 0 gets column 1.
  const Pos last = last_nl == std::string_view::npos ? -1 : static_cast<Pos>(last_nl);
  return LnColPos{pos, 1 + lines, pos - last};
}

}  // namespace qv::script
