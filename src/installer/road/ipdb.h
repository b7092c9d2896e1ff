#pragma once
// Installing an IP geolocation database from the distribution server:
// <base>/ipdb/<type>.json names the archive, <base>/ipdb/<name> is unpacked
// into <data dir>/ipdb/<type>.

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"

namespace qv::installer::road {

struct IPDBInfo {
  std::string Name;
  std::string Version;
  int64_t Time = 0;
};

// `base` has its scheme and is joined by plain concatenation. `type` and the
// descriptor's name may hold only letters, digits, "_", "-" and "." (no
// "..") since both shape a path or URL. The archive goes through `proxy`
// (empty: none) and is checked against the server's SHA256SUMS when there is
// one.
absl::StatusOr<IPDBInfo> InstallIPDB(const std::string& base, const std::string& type,
                                     const std::string& data_dir, const std::string& proxy);

}  // namespace qv::installer::road
