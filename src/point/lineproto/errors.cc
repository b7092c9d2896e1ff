/*
 * Builds each line protocol error from one fixed text and status code, with the numbers in the
 * texts taken from constants or from the caller.
 */
#include "point/lineproto/errors.h"

#include "absl/strings/str_format.h"
#include "point/lineproto/time.h"

namespace qv::point::lineproto {

absl::Status ErrInvalidNumber() { return absl::InvalidArgumentError("invalid number"); }

absl::Status ErrInvalidPoint() { return absl::InvalidArgumentError("point is invalid"); }

// The one error here that carries the OutOfRange code; the others are InvalidArgument, so code
// that branches on the status code sees them apart.
absl::Status ErrTimeOutOfRange() {
  return absl::OutOfRangeError(
      absl::StrFormat("time outside range %d - %d", kMinTimeNanos, kMaxTimeNanos));
}

absl::Status ErrPointWithoutFields() {
  return absl::InvalidArgumentError("point without fields is unsupported");
}

absl::Status ErrKeyTooLong(size_t length) {
  return absl::InvalidArgumentError(
      absl::StrFormat("max key length exceeded: %d > %d", length, kKeyLengthLimit));
}

absl::Status ErrShortBuffer() { return absl::InvalidArgumentError("short buffer"); }

}  // namespace qv::point::lineproto
