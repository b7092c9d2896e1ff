#pragma once

#include <string>
#include <vector>

namespace qv::inputs::conf {

// The files under `dir` whose base name ends with `suffix` (every file when
// it is empty), walking each directory's entries in byte order of their
// names, a directory before its contents. Symbolic links to directories are
// not followed. A path that holds any text of `ignore` anywhere is skipped.
// Walk errors are logged ("walk on %s failed: %s") and the walk goes on; a
// missing `dir` gives no files.
std::vector<std::string> SearchDir(const std::string& dir, const std::string& suffix,
                                   const std::vector<std::string>& ignore);

}  // namespace qv::inputs::conf
