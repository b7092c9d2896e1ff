#pragma once
// Numbers as Go's strconv reads them in its literal forms, for command-line
// flags: ParseIntLiteral is strconv.ParseInt(s, 0, 64) (sign, then "0x", "0o",
// "0b" or a leading "0" for octal, "_" between digits); ParseFloatLiteral is
// strconv.ParseFloat(s, 64) in full (also hexadecimal mantissas with a "p"
// exponent and "_" between digits). Errors carry Go's texts
// (`strconv.ParseInt: parsing "x": invalid syntax`, "value out of range");
// IsRangeError tells the two apart.

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::gotext {

absl::StatusOr<int64_t> ParseIntLiteral(std::string_view s);
// strconv.ParseInt(s, base, 64): base 2 to 36, or 0 for the literal forms
// above. On a range error *out is the nearest bound, on any other error 0.
// Errors: "invalid syntax", "value out of range", "invalid base N".
absl::Status ParseIntBase(std::string_view s, int base, int64_t* out);
absl::StatusOr<double> ParseFloatLiteral(std::string_view s);
bool IsRangeError(const absl::Status& status);

}  // namespace qv::gotext
