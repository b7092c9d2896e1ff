#pragma once
// The part of Go's net/url that download addresses go through.
//
// ParseURL checks a text as url.Parse does and fails with its error text
// (`parse "h:x/q": first path segment in URL cannot contain colon`, invalid
// ports, escapes, host characters, user info and control characters).
// JoinURLPath is url.JoinPath(base, elem): the base parsed as above, its path
// and elem joined with one "/" and dot segments resolved, a trailing "/" of
// elem kept, query and fragment of the base kept.

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::installer {

absl::Status ParseURL(std::string_view text);
absl::StatusOr<std::string> JoinURLPath(std::string_view base, std::string_view elem);

}  // namespace qv::installer
