#pragma once
// The top-level directory of a tar.gz archive: the first element of the
// first entry name that, with its leading "." and "/" characters stripped,
// still holds a "/". Errors: "open tar.gz file [%s] fail: %w",
// "read gzip file [%s] fail: %w", "read tar file [%s] fail: %w" (at the end
// of the archive the cause is "EOF"). `all_under_root`, when given, tells
// whether every entry of the archive lies below that directory.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::installer::rum {

// The part of the cleaned name before its first "/".
std::string RootDir(std::string_view name);

absl::StatusOr<std::string> ReadTgzRootDir(const std::string& path, bool* all_under_root = nullptr);

}  // namespace qv::installer::rum
