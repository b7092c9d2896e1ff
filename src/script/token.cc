#include "script/token.h"

#include <algorithm>
#include <cstring>

namespace qv::script {

// A newline byte never occurs inside a multi-byte UTF-8 sequence and an
// undecodable byte counts as one character, so scanning bytes for '\n' gives
// exactly the line starts a character walk gives.
PosCache::PosCache(std::string_view text) : query_(text) {
  line_start_pos_.push_back(0);
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p < end;) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl) + 1;
    line_start_pos_.push_back(p - begin);
  }
}

LnColPos PosCache::LnCol(Pos pos) const {
  if (line_start_pos_.empty() || pos < 0 || pos > static_cast<Pos>(query_.size())) {
    return kInvalidLnColPos;
  }
  // The last line start that is not above pos.
  auto it = std::upper_bound(line_start_pos_.begin(), line_start_pos_.end(), pos);
  if (it == line_start_pos_.begin()) return kInvalidLnColPos;
  const auto k = (it - line_start_pos_.begin()) - 1;
  return LnColPos{pos, k + 1, pos - line_start_pos_[k] + 1};
}

}  // namespace qv::script
