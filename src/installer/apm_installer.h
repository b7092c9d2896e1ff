#pragma once
// The APM library installer: the launcher archive under
// <install>/apm_inject/inject, and, when instrumentation is on for host
// processes or containers, Datadog's Java agent jar, its Python tracer (the
// host's pip, Python 3.7 and later) and its PHP extension for every PHP on
// the search path, with the ini files that load it.
//
// Download fails only for a bad install directory ("install dir is empty",
// "invalid install dir: %s"), a missing launcher URL ("apm inject url is
// empty") or a failed launcher download; each tracer library's failure is a
// warning on the given logger. External programs run through a command
// runner, as argument vectors.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::base {
class Logger;
}
namespace qv::net {
class Client;
}
namespace qv::service {
class CommandRunner;
}

namespace qv::installer {
class Checksums;
}

namespace qv::installer::apm {

inline constexpr std::string_view kPhpExtensionVersion = "1.16.0";

struct Config {
  bool enableHostInject = false;
  bool enableDockerInject = false;
  std::string installDir;
  std::string launcherURL;
  std::string ddJavaLibURL;
  std::string ddPhpLibURL;
  bool pyLib = false;
  std::shared_ptr<net::Client> cli;
  // When set, every download is checked: the launcher against these sums
  // (the release's), each tracer library against the SHA256SUMS published
  // in its own directory.
  std::shared_ptr<const Checksums> sums;
  // The runner of php, python, pip and ldd (the real processes when null).
  std::shared_ptr<service::CommandRunner> runner;
  // Where ddtrace.so goes for a PHP that names no extension directory.
  std::string defaultExtensionDir = "/usr/lib/php/modules";
};

using Opt = std::function<void(Config*)>;

Opt WithInstallDir(std::string dir);
// A comma-separated list: "host" and "docker" switch instrumentation on;
// "disable" anywhere, or an empty value, switches both off.
Opt WithInstrumentationEnabled(std::string_view value);
Opt WithLauncherURL(std::string url, std::shared_ptr<net::Client> cli);
Opt WithJavaLibURL(std::string url);
Opt WithPythonLib(bool on);
Opt WithPhpLibURL(std::string url);
Opt WithChecksums(std::shared_ptr<const Checksums> sums);
Opt WithCommandRunner(std::shared_ptr<service::CommandRunner> runner);
Opt WithDefaultExtensionDir(std::string dir);

// The package default install directory (the agent's).
const std::string& DefaultInstallDir();

absl::Status Download(base::Logger& logger, const std::vector<Opt>& options);

// One tracer library (installer::Download's arguments), checked as
// Config::sums says.
absl::Status DownloadLibrary(const Config& cfg, std::string_view url, std::string_view to,
                             bool progress, bool download_only);

}  // namespace qv::installer::apm
