#pragma once
// Places in a script's text. A position is a byte offset from 0; for humans it
// becomes a line (from 1) and a column in bytes (from 1). A PosCache is built
// once per script text and answers every lookup with a binary search.
// This header stays light: the syntax tree and every built-in include it.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::script {

using Pos = int64_t;

struct LnColPos {
  int64_t Pos = -1;  // byte offset
  int64_t Ln = -1;
  int64_t Col = -1;

  friend bool operator==(const LnColPos&, const LnColPos&) = default;
};

// The position that cannot be placed.
inline constexpr LnColPos kInvalidLnColPos{-1, -1, -1};

class PosCache {
 public:
  PosCache() = default;  // a cache without line starts places nothing
  explicit PosCache(std::string_view text);

  // The line and column of a byte offset; the offset equal to the text's
  // length (end of input) lies on the last line. Out of range gives
  // kInvalidLnColPos.
  LnColPos LnCol(Pos pos) const;

  const std::vector<Pos>& line_starts() const { return line_start_pos_; }

 private:
  std::string_view query_;
  std::vector<Pos> line_start_pos_;
};

}  // namespace qv::script
