#pragma once
// Go's strconv.ParseInt(s, 0, 64): an optional sign, then a base prefix
// ("0x", "0o", "0b", or a leading "0" for octal) or decimal digits, with "_"
// allowed between digits. Errors carry Go's texts, e.g.
// `strconv.ParseInt: parsing "12a": invalid syntax` or "... value out of range".

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::cmds {

absl::StatusOr<int64_t> ParseIntBase0(std::string_view s);

}  // namespace qv::cmds
