#pragma once
// Number and quoting texts in the forms peers and users of the agent see:
// parsing with fixed error texts (`strconv.ParseInt: parsing "x": value out
// of range`), Go-style quoting (%q) and the shortest positional float form of
// the line protocol. Kept private to this module until the shared text
// helpers of base/ take them over.

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::point::lineproto::strconv {

// Decimal, optional sign; "invalid syntax" / "value out of range" errors.
absl::StatusOr<int64_t> ParseInt(std::string_view s);
// Decimal, no sign.
absl::StatusOr<uint64_t> ParseUint(std::string_view s);
// Decimal with optional fraction and exponent, "inf", "infinity", "nan" in any
// case; an underflow gives zero (or a subnormal) without error, an overflow
// gives the "value out of range" error.
absl::StatusOr<double> ParseFloat(std::string_view s);
// 1 t T TRUE true True / 0 f F FALSE false False.
absl::StatusOr<bool> ParseBool(std::string_view s);

// The text in double quotes with %q escapes (\" \\ \n \t ..., \xNN for
// bytes that are not UTF-8, \uNNNN for unprintable characters).
std::string Quote(std::string_view s);

// The shortest decimal text that reads back as v, never with an exponent
// (1e21 gives "1" and 21 zeros); NaN, +Inf and -Inf spelled so.
void AppendFloatF(std::string& out, double v);

// Decimal text of a signed or unsigned integer.
void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);

}  // namespace qv::point::lineproto::strconv
