#pragma once
// Installing from local archives (-offline with -srcs): each comma-separated
// entry is unpacked by its name into the install directory, the upgrader's
// directory or the APM launcher directory; the Java tracer jar is copied.

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::installer::road {

// White space off both ends, then every "." and "/" at either end, so
// "./a.tar.gz" and "/tmp/a.tar.gz" become relative names.
std::string TrimFileName(std::string_view name);

struct OfflineTargets {
  std::string install_dir;
  std::string upgrader_dir;
  std::string apm_launcher_dir;
  std::string apm_lib_dir;
};

// Stops at the first archive that cannot be opened or unpacked; jar copy
// failures are warnings and the next entry follows.
absl::Status OfflineExtract(std::string_view srcs, const OfflineTargets& targets);

}  // namespace qv::installer::road
