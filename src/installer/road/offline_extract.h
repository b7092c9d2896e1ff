#pragma once
// Installing from local archives (-offline with -srcs): each comma-separated
// entry (empty ones skipped) is unpacked by its name into the install directory, the upgrader's
// directory or the APM launcher directory; the Java tracer jar is copied.

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::installer::road {

// White space off both ends; the path stays as given.
std::string TrimFileName(std::string_view name);

struct OfflineTargets {
  std::string install_dir;
  std::string upgrader_dir;
  std::string apm_launcher_dir;
  std::string apm_lib_dir;
};

// Every archive is opened and checked against a SHA256SUMS beside it (a
// warning when there is none) before the first is unpacked; the target is
// chosen by the archive's file name. An archive that cannot be opened,
// verified or unpacked is the error; jar copy failures are warnings.
absl::Status OfflineExtract(std::string_view srcs, const OfflineTargets& targets);

}  // namespace qv::installer::road
