#pragma once
// Number parsing with Go's strconv semantics and error texts
// (`strconv.ParseInt: parsing "x": value out of range`), as users of the
// agent see them in failure messages.

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::gotext {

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

// The errors strconv gives for `s` in function `fn` ("ParseInt"...).
absl::Status StrconvSyntaxError(std::string_view fn, std::string_view s);
absl::Status StrconvRangeError(std::string_view fn, std::string_view s);

// strconv.FormatInt: lower-case digits, "-" for negative values; "" for a
// base outside 2 to 36 (where Go panics).
std::string FormatIntBase(int64_t v, int base);

// Decimal text of a signed or unsigned integer.
void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);
// A sign when negative, then the digits of |v| padded on the left with `pad`
// to at least `width` digits (Go's time formatting pads this way).
void AppendPaddedInt(std::string& out, int64_t v, int width, char pad = '0');

}  // namespace qv::gotext
