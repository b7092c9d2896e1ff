#pragma once
// Values of string items and back-quoted identifiers as the parser stores
// them. Both refuse a malformed text with the error "invalid syntax".

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::script {

// A single-line string in single or double quotes (with escapes) or a
// back-quoted text (taken as it is).
absl::StatusOr<std::string> Unquote(std::string_view text);
// A string in three quotes, taken literally.
absl::StatusOr<std::string> UnquoteMultiline(std::string_view text);

}  // namespace qv::script
