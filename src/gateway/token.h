#pragma once
// The workspace-token form: a lower-case prefix word, "_", and a rest whose
// length the prefix fixes. The prefix words are build settings.

#include <string_view>

#include "absl/status/status.h"

namespace qv::gateway {

// "empty token"; "invalid token format" (possibly followed by ", expect token
// length %d, but got %d").
absl::Status CheckToken(std::string_view token);
bool IsEmptyTokenError(const absl::Status& status);
bool IsInvalidTokenFormatError(const absl::Status& status);

}  // namespace qv::gateway
