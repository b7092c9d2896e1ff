#pragma once
// Float texts that peers compare byte for byte, laid out exactly as Go's
// standard library writes them.
//
// FormatFloat(v, fmt, prec, bit_size) is strconv.FormatFloat for fmt 'e', 'f'
// and 'g': prec -1 gives the fewest digits that read back to the same value
// (of a float32 when bit_size is 32), any other prec is correctly rounded with
// ties to even. NaN, +Inf and -Inf are "NaN", "+Inf", "-Inf". Another fmt
// gives "%" followed by it, as Go does.
//
// Line protocol writes floats as 'f' with prec -1: plain notation, 1e21 as 1
// and 21 zeros, a float32 widened to 64 bits first. (to_chars' own shortest
// plain text is not that form above 2^53: it writes the exact integer.)
//
// Go's %v (and fmt.Sprint) of a float is FormatFloat(v, 'g', -1): exponent
// form when the decimal exponent is below -4 or 6 and more ("1e+06"). Go's %f
// is 'f' with prec 6, %.2f 'f' with 2, both with "+Inf" and "NaN" unlike C.
//
// AppendJsonFloat is the number form of encoding/json: shortest digits, plain
// notation unless |v| < 1e-6 or |v| >= 1e21, exponents without a padding zero
// ("1e-7", "1e+21"). NaN and infinities have no JSON form: they fail with
// "json: unsupported value: NaN" and nothing is appended.

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::base {

void AppendFloat(std::string* out, double v, char fmt, int prec, int bit_size = 64);
std::string FormatFloat(double v, char fmt, int prec, int bit_size = 64);

inline std::string FormatFloatV(double v) { return FormatFloat(v, 'g', -1); }
inline std::string FormatFloatV(float v) { return FormatFloat(v, 'g', -1, 32); }

absl::Status AppendJsonFloat(std::string* out, double v, int bit_size = 64);
absl::StatusOr<std::string> FormatJsonFloat(double v, int bit_size = 64);

}  // namespace qv::base
