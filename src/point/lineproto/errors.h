#pragma once
// Fixed error values of the line protocol. Callers test for them with
// base::IsError, never by comparing texts of their own.

#include <cstddef>

#include "absl/status/status.h"

namespace qv::point::lineproto {

// A key section (and a key section plus a field key plus 4) may be this long.
inline constexpr size_t kKeyLengthLimit = 65535;

// "invalid number": a malformed number value.
absl::Status ErrInvalidNumber();
// "point is invalid": bytes other than blanks after the timestamp.
absl::Status ErrInvalidPoint();
// "time outside range -9223372036854775806 - 9223372036854775806".
absl::Status ErrTimeOutOfRange();
// "point without fields is unsupported".
absl::Status ErrPointWithoutFields();
// "max key length exceeded: <length> > 65535".
absl::Status ErrKeyTooLong(size_t length);
// "short buffer": a binary point form cut short.
absl::Status ErrShortBuffer();

}  // namespace qv::point::lineproto
