#pragma once
// The PHP part of the APM installer: the PHP binaries on the search path
// (one per resolved file), the facts `php -v` and `php -i` give about each,
// and the install of the ddtrace extension with its ini files.

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "installer/apm_installer.h"

namespace qv::installer::apm {

struct PhpExtensionInfo {
  std::string phpPath;  // as found on the search path
  std::string version;  // "8.2"
  std::string arch;     // the build's processor name ("arm64")
  bool threadSafety = false;
  std::string extensionDir;
  std::string iniScanDir;
  std::string iniMain;
  std::string phpAPI;
};

// php, php8, php8.3 ... php7.3 found on the search path, the first of each
// resolved file only, in that order.
std::vector<std::string> FindPhpBinaries(service::CommandRunner& runner);

absl::StatusOr<PhpExtensionInfo> GetPhpInfo(service::CommandRunner& runner, const std::string& php);

// The facts that `php -i` output gives (version and arch untouched).
void ReadPhpInfoText(std::string_view text, PhpExtensionInfo* info);

// The first candidate that matches the build (thread-safe: "-zts" in the
// path), else the first one; candidates are sorted.
std::string ChooseExtension(const std::vector<std::string>& candidates, bool thread_safe);

// "dd-library-php-1.16.0-aarch64-linux-gnu-20220829-zts.tar.gz"
std::string PhpArchiveName(const PhpExtensionInfo& info, std::string_view libc);

// Warnings about single ini files go to `logger`.
absl::Status InstallPhpExtension(base::Logger& logger, const Config& cfg,
                                 const PhpExtensionInfo& info);

// Every PHP binary in turn; failures are warnings on `logger`.
void InstallPhpLibraries(base::Logger& logger, const Config& cfg);

}  // namespace qv::installer::apm
