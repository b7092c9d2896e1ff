#pragma once
// Where a path really leads once symbolic links are followed, for checks
// that keep file access inside one directory. The path may name files and
// directories that do not exist yet: the longest existing head is resolved
// and the missing tail is appended unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace qv::base {

// `path` is an absolute path already cleaned lexically. None when a
// component exists but cannot be resolved (a dangling link, a loop, no
// permission).
std::optional<std::string> ResolveLinks(std::string_view path);

// True when the links of `path` lead inside `dir` (dir's own links resolved
// too); `path` equal to `dir` is not inside.
bool LeadsInside(std::string_view path, std::string_view dir);

}  // namespace qv::base
