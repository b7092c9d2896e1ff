#pragma once
// The command links that put the agent's program on the usual search path.

#include <string>
#include <vector>

#include "absl/status/status.h"

namespace qv::installer::road {

// "/usr/local/bin/quorvel", "/usr/local/sbin/quorvel", "/sbin/quorvel",
// "/usr/sbin/quorvel", "/usr/bin/quorvel".
const std::vector<std::string>& CommandLinks();

// Points each link at `target`, replacing what stands there; a link that
// cannot be made is a warning. "create symlink failed" when none was made.
absl::Status CreateSymlinks(const std::string& target,
                            const std::vector<std::string>& links = CommandLinks());

}  // namespace qv::installer::road
