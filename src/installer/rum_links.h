#pragma once
// Where the RUM symbol tools are fetched from: a table from tool key
// ("java", "cmdline-tools", "proguard", "android-ndk", "atosl") to platform
// key ("linux/arm64", ..., or "default" for every platform) to URL, all under
// the distribution server's canonical agent directory.

#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::installer::rum {

using LinkTable = std::map<std::string, std::map<std::string, std::string>>;

LinkTable SetupLinks(std::string_view base);

// The process-wide table, first built from "https://" and the maker's
// static-file host.
LinkTable& Links();

// "<os>/<arch>" of this build.
std::string PlatformKey();

// The tool's URL for `platform`, else its "default" one, else
// "the tool [%s] doesnot have downloading link for architeture [%s] yet".
absl::StatusOr<std::string> ToolDownloadURL(const LinkTable& links, std::string_view tool,
                                            std::string_view platform);

}  // namespace qv::installer::rum
