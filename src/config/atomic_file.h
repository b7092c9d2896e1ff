#pragma once
// Replaces a file so that readers see the old bytes or the new ones, never
// a part: the bytes go to a temporary file in the same directory (created
// 0600), which is flushed to disk and renamed over `path`; the directory is
// flushed too. On failure `path` is untouched and the temporary file removed.

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::config {

absl::Status WriteFileAtomic(const std::string& path, std::string_view data);

}  // namespace qv::config
