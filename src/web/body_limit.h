#pragma once
// The size bound of request bodies, raw or decompressed. A body over it is
// refused with BodyTooLargeError, which the HTTP API answers with 413 and the
// error's text.

#include <cstddef>

#include "absl/status/status.h"

namespace qv::web {

inline constexpr size_t kDefaultMaxBodySize = size_t{64} << 20;

absl::Status BodyTooLargeError();  // "request body too large"
bool IsBodyTooLarge(const absl::Status& status);

}  // namespace qv::web
