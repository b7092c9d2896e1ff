#pragma once
// The system's file handles from sys/fs/file-nr (allocated, free, maximum,
// separated by tabs).

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"
#include "inputs/hostobject/host_paths.h"

namespace qv::inputs::hostobject {

struct FileFdInfo {
  int64_t Allocated = 0;   // allocated
  int64_t Maximum = 0;     // maximum
  double MaximumMega = 0;  // maximum_mega: the maximum in millions
};

// Parses a file-nr text; `path` names the file in errors.
absl::StatusOr<FileFdInfo> ParseFileNr(std::string_view text, std::string_view path);

absl::StatusOr<FileFdInfo> GetFileFdInfo(const HostPaths& paths = {});

}  // namespace qv::inputs::hostobject
