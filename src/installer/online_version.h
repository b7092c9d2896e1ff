#pragma once
// The distribution server's release record: GetOnlineVersions reads
// "<canonical base>version", a JSON object {"version", "commit", "date_utc",
// "download_url"} whose keys match without regard to case.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "installer/version.h"

namespace qv::installer {

// "/" appended when missing, then "quorvel/" unless the text ends in
// "/quorvel/": the agent directory of the distribution server.
std::string CanonicalInstallBaseURL(std::string_view base);

// The parsed release record under `base`, its DownloadURL replaced by the
// canonical base queried. A timeout above zero bounds the whole request.
absl::StatusOr<VerInfo> GetOnlineVersions(std::string_view base, std::string_view proxy,
                                          absl::Duration timeout);

}  // namespace qv::installer
