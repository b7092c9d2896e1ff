#pragma once
// Small file steps of the APM installer, with the error texts of the
// operating system ("open /x: Permission denied").

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::installer::apm {

// Creates `dir` and its missing parents with `mode`.
absl::Status MakeDirs(const std::string& dir, int mode);
absl::Status ReadWholeFile(const std::string& path, std::string* out);
// Creates or truncates `path` (mode for a new file) and writes `data`.
absl::Status WriteFile(const std::string& path, std::string_view data, int mode);
// Writes `data` to "<path>.tmp.<suffix>" with `mode` and renames it onto
// `path`; the temporary file goes when the rename fails.
absl::Status ReplaceFile(const std::string& path, std::string_view data, int mode);

}  // namespace qv::installer::apm
