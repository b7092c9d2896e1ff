#pragma once
// PlError: the one error every stage of the script language returns. It holds
// a message and a chain of positions: where the error was made, then one
// position per enclosing construct that handed it on. It renders as
// "file:ln:col: message" followed by "\nfile:ln:col:" per further position.
// Errors are handed out as std::unique_ptr; null means success.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/token.h"

namespace qv::script {

struct Position {
  std::string File;
  int64_t Ln = 0;
  int64_t Col = 0;
  int64_t Pos = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

class PlError {
 public:
  PlError(std::string err, std::vector<Position> chain)
      : PosChain(std::move(chain)), Err(std::move(err)) {}

  // The rendered chain; an empty chain renders as "".
  std::string Error() const;

  // Appends one position and returns this error, so that calls chain.
  PlError* ChainAppend(std::string_view file, const LnColPos& pos);

  // A new error with the same message and its own copy of the chain.
  std::unique_ptr<PlError> Copy() const;

  // {"pos_chain":[{"file":..,"ln":..,"col":..,"pos":..}],"error":..}
  std::string ToJson() const;

  std::vector<Position> PosChain;
  std::string Err;
};

std::unique_ptr<PlError> NewErr(std::string_view file, const LnColPos& pos,
                                std::string_view message);

}  // namespace qv::script
