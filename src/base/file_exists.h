#pragma once

#include <string>

namespace qv::base {

// True when `path`, following symbolic links, is a regular file. A missing
// path, one whose status cannot be read, and any other kind of file give
// false.
bool IsFileExists(const std::string& path);

}  // namespace qv::base
