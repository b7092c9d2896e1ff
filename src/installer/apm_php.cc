/*
 * Installs the ddtrace extension for each distinct PHP interpreter on the runner's search path.
 * The output of php -v and php -i is parsed into a PhpExtensionInfo, which then decides the
 * archive's name, the directory for ddtrace.so and the ini files to change. The archive is
 * unpacked under the install directory first, and one matching build is copied from there. An
 * error ends the work for that interpreter only: InstallPhpLibraries logs it as a warning and
 * moves on to the next.
 */
#include "installer/apm_php.h"

#include <glob.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/color_print.h"
#include "base/logger.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/apm_files.h"
#include "installer/apm_libc.h"
#include "installer/apm_paths.h"
#include "installer/apm_php_ini.h"
#include "installer/build_info.h"
#include "installer/download.h"
#include "installer/progress.h"
#include "service/runner.h"
#include "web/go_url.h"

namespace qv::installer::apm {
namespace {

namespace cp = base::colorprint;
namespace fs = std::filesystem;

std::string Trim(std::string_view s) {
  return std::string(absl::StripAsciiWhitespace(base::ToAbsl(s)));
}

// php -i prints "(none)" for a setting without a value.
bool Unset(std::string_view v) { return v.empty() || v == "(none)"; }

// The parts of a "key => value" line.
std::vector<std::string_view> Fields(std::string_view line) {
  // Every "=>" splits, so "extension_dir => /a => /b" gives three parts. They keep their
  // surrounding spaces, and the callers trim them.
  std::vector<std::string_view> out;
  for (absl::string_view p : absl::StrSplit(base::ToAbsl(line), "=>"))
    out.push_back(base::ToStd(p));
  return out;
}

absl::StatusOr<std::vector<std::string>> Glob(const std::string& pattern) {
  glob_t g{};
  int rc = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g);
  std::vector<std::string> out;
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  // No match is an empty list, not an error, which lets the caller try another pattern.
  if (rc != 0 && rc != GLOB_NOMATCH) {
    return base::Wrap("glob extension failed", absl::InternalError("syntax error in pattern"));
  }
  std::sort(out.begin(), out.end());  // byte order, as Go's Glob sorts
  return out;
}

absl::Status InstallExtensionFile(const Config& cfg, const PhpExtensionInfo& info,
                                  const std::string& lib_dir) {
  // Archives come with or without a "dd-library-php" top directory; the second pattern is tried
  // only when the first finds nothing.
  absl::StatusOr<std::vector<std::string>> found =
      Glob(lib_dir + "/dd-library-php/trace/ext/*/ddtrace*.so");
  if (found.ok() && found->empty()) found = Glob(lib_dir + "/trace/ext/*/ddtrace*.so");
  if (!found.ok()) return found.status();
  // ChooseExtension needs at least one candidate, so this check has to come before it.
  if (found->empty()) return absl::NotFoundError("no ddtrace extension found in archive");
  std::string source = ChooseExtension(*found, info.threadSafety);

  std::string target_dir = info.extensionDir.empty() ? cfg.defaultExtensionDir : info.extensionDir;
  if (absl::Status st = MakeDirs(target_dir, 0755); !st.ok()) {
    return base::Wrap("create extension dir failed", st);
  }
  std::string data;
  absl::Status st = ReadWholeFile(source, &data);
  std::string target = (fs::path(target_dir) / "ddtrace.so").string();
  // After a failed read the installed extension is left alone instead of being replaced with
  // incomplete data.
  if (st.ok()) st = ReplaceFile(target, data, 0755);
  if (!st.ok()) return base::Wrap("copy extension failed", st);
  cp::Infof("Installed ddtrace.so to %s\n", target);
  return absl::OkStatus();
}

absl::Status ConfigureIniFiles(base::Logger& logger, const PhpExtensionInfo& info) {
  absl::StatusOr<std::vector<std::string>> paths = IniPaths(info.iniScanDir, info.iniMain);
  if (!paths.ok()) return paths.status();
  for (const std::string& path : *paths) {
    // The flag says whether PHP named an extension directory; without one the block's extension
    // line is written commented out.
    if (absl::Status st = UpdateIniFile(path, !info.extensionDir.empty()); !st.ok()) {
      // One file's failure is logged and the remaining files are still tried, so the function
      // returns an error only when there is no path to configure.
      logger.Warnf("update %s failed: %s", path, st.message());
      continue;
    }
    cp::Infof("Configured %s\n", path);
  }
  return absl::OkStatus();
}

}  // namespace

std::vector<std::string> FindPhpBinaries(service::CommandRunner& runner) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The order decides which name survives: when php and php8.2 are the same file, "php" is kept.
  for (const char* name :
       {"php", "php8", "php8.3", "php8.2", "php8.1", "php8.0", "php7.4", "php7.3"}) {
    std::optional<std::string> path = runner.LookPath(name);
    if (!path) continue;
    std::string resolved = *path;
    // realpath allocates the result, hence the free. If it fails, the path as found serves as the
    // key.
    if (char* real = ::realpath(path->c_str(), nullptr); real != nullptr) {
      resolved = real;
      ::free(real);
    }
    // Duplicates are judged by the resolved file, but the path found by the search is what gets
    // returned and run.
    if (seen.insert(resolved).second) out.push_back(*path);
  }
  return out;
}

void ReadPhpInfoText(std::string_view text, PhpExtensionInfo* info) {
  info->threadSafety = absl::StrContains(base::ToAbsl(text), "Thread Safety => enabled") &&
                       !absl::StrContains(base::ToAbsl(text), "Thread Safety => disabled");
  std::string config_path;
  // Each flag is set once a usable value is found, so the first one wins. For the first three
  // keys, "(none)" leaves the flag clear and a later line may still supply the value.
  bool ext_done = false, scan_done = false, main_done = false, api_done = false, path_done = false;
  for (absl::string_view l : absl::StrSplit(base::ToAbsl(text), '\n')) {
    std::string_view line = base::ToStd(l);
    auto has = [&](std::string_view key) { return absl::StrContains(l, base::ToAbsl(key)); };
    if (!ext_done && has("extension_dir")) {
      std::vector<std::string_view> f = Fields(line);
      // The last column is taken, so both "key => value" and "key => local => master" work.
      if (f.size() >= 2 && !Unset(Trim(f.back())))
        info->extensionDir = Trim(f.back()), ext_done = true;
    }
    if (!scan_done && has("Scan this dir for additional .ini files")) {
      std::vector<std::string_view> f = Fields(line);
      if (f.size() == 2 && !Unset(Trim(f[1]))) info->iniScanDir = Trim(f[1]), scan_done = true;
    }
    if (!main_done && has("Loaded Configuration File")) {
      std::vector<std::string_view> f = Fields(line);
      if (f.size() == 2 && !Unset(Trim(f[1]))) info->iniMain = Trim(f[1]), main_done = true;
    }
    if (!path_done && has("Configuration File (php.ini) Path")) {
      std::vector<std::string_view> f = Fields(line);
      if (f.size() == 2) config_path = Trim(f[1]), path_done = true;
    }
    if (!api_done && has("PHP API")) {
      std::vector<std::string_view> f = Fields(line);
      if (f.size() == 2) info->phpAPI = Trim(f[1]), api_done = true;
    }
  }
  // PHP loaded no main file, so the first existing of the three names in its configuration
  // directory is used. If none exists, iniMain stays as it was.
  if (!main_done && path_done) {
    for (const char* name : {"php.ini", "php.ini-development", "php.ini-production"}) {
      std::string candidate = (fs::path(config_path) / name).string();
      // With an error code, exists() reports an unreadable path as absent instead of throwing.
      std::error_code ec;
      if (fs::exists(candidate, ec)) {
        info->iniMain = candidate;
        break;
      }
    }
  }
}

absl::StatusOr<PhpExtensionInfo> GetPhpInfo(service::CommandRunner& runner,
                                            const std::string& php) {
  PhpExtensionInfo info;
  info.phpPath = php;
  service::CommandResult v = runner.Run(php, true, {"-v"});
  if (!v.error.ok()) return base::Wrap(absl::StrCat(php, " -v error"), v.error);
  // Captures major and minor only: "PHP 8.2.7 (cli)" gives "8.2". The pattern is compiled once, on
  // first use.
  static const std::regex kVersion("PHP (\\d+\\.\\d+)");
  std::smatch m;
  if (!std::regex_search(v.output, m, kVersion)) {
    return absl::InvalidArgumentError(absl::StrCat("parse php version error: ", v.output));
  }
  info.version = m[1].str();
  info.arch = std::string(kBuildArch);
  service::CommandResult i = runner.Run(php, true, {"-i"});
  if (i.error.ok()) ReadPhpInfoText(i.output, &info);
  return info;
}

std::string ChooseExtension(const std::vector<std::string>& candidates, bool thread_safe) {
  for (const std::string& c : candidates) {
    // True when the file's kind agrees with the interpreter's: a "-zts" path for a thread-safe
    // PHP, one without it otherwise.
    if (absl::StrContains(c, "-zts") == thread_safe) return c;
  }
  return candidates.front();
}

std::string PhpArchiveName(const PhpExtensionInfo& info, std::string_view libc) {
  // Go-style names are turned into the archive's spelling and others pass unchanged. For arm64,
  // glibc, API 20220829 and no thread safety the result is
  // dd-library-php-1.16.0-aarch64-linux-gnu-20220829.tar.gz.
  std::string arch = info.arch == "amd64" ? "x86_64" : info.arch == "arm64" ? "aarch64" : info.arch;
  return absl::StrCat("dd-library-php-", base::ToAbsl(kPhpExtensionVersion), "-", arch, "-linux-",
                      libc == kMusl ? "musl" : "gnu", "-", info.phpAPI,
                      info.threadSafety ? "-zts" : "", ".tar.gz");
}

absl::Status InstallPhpExtension(base::Logger& logger, const Config& cfg,
                                 const PhpExtensionInfo& info) {
  std::string libc = DetectLibcTypeFromBinary(*cfg.runner, info.phpPath);
  cp::Infof("PHP info: version=%s, arch=%s, threadSafety=%s, libc=%s\n", info.version, info.arch,
            info.threadSafety ? "true" : "false", libc);
  // The version is a directory of its own: a base path of /apm/php leads to /apm/php/1.16.0/
  // followed by the archive name.
  absl::StatusOr<std::string> url = web::JoinURLPath(cfg.ddPhpLibURL, kPhpExtensionVersion);
  if (url.ok()) url = web::JoinURLPath(*url, PhpArchiveName(info, libc));
  if (!url.ok()) return base::Wrap("construct download URL failed", url.status());

  cp::Println();
  // Set before DownloadLibrary so that the label is in place when the download starts.
  DownloadLabel() = "apm-lib-php";
  std::string lib_dir = APMDirs::For(cfg.installDir).APMInjectLibDir + "/php";
  if (absl::Status st = MakeDirs(lib_dir, 0755); !st.ok()) {
    return base::Wrap("create target dir failed", st);
  }
  cp::Infof("Downloading and extracting %s => %s\n", *url, lib_dir);
  if (absl::Status st = DownloadLibrary(cfg, *url, lib_dir, false, false); !st.ok()) {
    return base::Wrap("download and extract failed", st);
  }
  // The extension is put in place before the ini files are touched, so a failed copy never leaves
  // PHP configured to load a missing file.
  if (absl::Status st = InstallExtensionFile(cfg, info, lib_dir); !st.ok()) {
    return base::Wrap("install extension files failed", st);
  }
  if (absl::Status st = ConfigureIniFiles(logger, info); !st.ok()) {
    return base::Wrap("configure php.ini failed", st);
  }
  return absl::OkStatus();
}

void InstallPhpLibraries(base::Logger& logger, const Config& cfg) {
  cp::Println();
  cp::Infof("Installing ddtrace PHP extension\n");
  std::vector<std::string> binaries = FindPhpBinaries(*cfg.runner);
  if (binaries.empty()) {
    // A host without PHP is a normal case, so this is a warning and nothing is downloaded.
    logger.Warnf("no PHP interpreter found");
    return;
  }
  for (const std::string& php : binaries) {
    cp::Infof("Processing PHP binary: %s\n", php);
    absl::StatusOr<PhpExtensionInfo> info = GetPhpInfo(*cfg.runner, php);
    if (!info.ok()) {
      logger.Warnf("get PHP info for %s failed: %s", php, info.status().message());
      continue;
    }
    if (absl::Status st = InstallPhpExtension(logger, cfg, *info); !st.ok()) {
      logger.Warnf("install PHP ddtrace for %s failed: %s", php, st.message());
      continue;
    }
    cp::Infof("Successfully installed ddtrace for PHP %s (%s)\n", info->version, php);
  }
}

}  // namespace qv::installer::apm
