#pragma once
// The RUM symbol tools: Android's command-line tools, ProGuard (both need a
// Java runtime, installed first when `java` is not on the search path), the
// Android NDK and atosl, each fetched from the distribution server and put
// under the tools directory by external commands (run with sudo). A tool that
// fails is reported in red with a hint for installing it by hand; only a
// tools directory that cannot be examined or made fails InstallSymbolTools.
//
// Downloads go to a private temporary directory (removed afterwards) and a
// reply outside 2xx is a failed download. The Java runtime is unpacked only
// when every entry of its archive lies under its top-level directory.

#include "base/install_paths.h"
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "installer/rum_links.h"

namespace qv::net {
class Client;
}
namespace qv::service {
class CommandRunner;
}

namespace qv::installer::rum {

// Where the steps act; the defaults are the host's fixed places.
struct ToolsEnv {
  std::string tools_dir = base::Paths().DataRUMDir + "/tools";
  std::string jdk_parent = "/usr/local";
  std::string java_link = "/usr/local/bin/java";
  std::string platform = PlatformKey();
  LinkTable* links = &Links();
  std::shared_ptr<service::CommandRunner> runner;  // real processes when null
  std::shared_ptr<net::Client> client;             // verifying client when null
};

absl::Status InstallSymbolTools();
absl::Status InstallSymbolTools(ToolsEnv env);

// (is a directory, error): a missing path is (false, OK).
absl::StatusOr<bool> IsDir(const std::string& path);

// The absolute path of the first "bin" holding a regular file "java", depth
// first in name order; "jdk bin dir not found in [%s]" when there is none.
absl::StatusOr<std::string> ScanJDKBinPath(const std::string& dir);

// One tool's steps; each returns the error its failure line shows.
absl::StatusOr<std::string> InstallTool(const ToolsEnv& env, std::string_view tool);
absl::Status InstallJDK(const ToolsEnv& env);
absl::Status InstallAtosl(const ToolsEnv& env);

}  // namespace qv::installer::rum
