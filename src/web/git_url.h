#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::web {

// The repository name of a git URL: the last element of the URL's path in its
// escaped form, without trailing slashes and without the extension (from the
// last dot). Takes the scp-like form ("git@host:group/name.git"), the URL
// forms of the ssh, git, git+ssh, http, https, ftp, ftps, rsync and file
// schemes, and local paths. A URL without a path gives an empty name. A text
// that is no git URL, and a name that would be "." or "..", are errors.
absl::StatusOr<std::string> GetGitPureName(std::string_view url);

}  // namespace qv::web
