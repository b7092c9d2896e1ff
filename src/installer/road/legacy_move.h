#pragma once
// Moving an install from the legacy directory into the install directory.
//
// The install directory already exists when this runs (the road has made
// its working directories), so the legacy tree is merged into it entry by
// entry: a file or link replaces the one of the same name, a directory is
// moved whole when the target has none and merged otherwise. Across file
// systems an entry is copied and the original removed. The legacy directory
// is gone afterwards.

#include <string>

#include "absl/status/status.h"

namespace qv::installer::road {

inline constexpr std::string_view kLegacyInstallDir = "/usr/local/quillmoor/brevanox/quorvel";

absl::Status MoveInstallTree(const std::string& from, const std::string& to);

}  // namespace qv::installer::road
