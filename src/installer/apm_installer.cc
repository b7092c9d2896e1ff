/*
 * Downloads the APM inject launcher and, when host or docker injection is on, goes on to the Java,
 * Python and PHP libraries. Callers pass Opt functions, which Download applies in order to a fresh
 * Config before it fills in defaults and checks the result. The launcher is required, so its
 * failure is returned as an error, while failures of the Java and Python steps are logged and
 * leave the result OK.
 */
#include "installer/apm_installer.h"

#include <regex>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/color_print.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/apm_files.h"
#include "installer/apm_paths.h"
#include "installer/apm_php.h"
#include "installer/download.h"
#include "installer/progress.h"
#include "net/cli.h"
#include "service/runner.h"

namespace qv::installer::apm {
namespace {

namespace cp = base::colorprint;

// Uses the first interpreter found, python3 before python. Failures are logged and end the step,
// and the caller is not told.
void InstallPythonLibrary(base::Logger& logger, service::CommandRunner& runner) {
  cp::Println();
  cp::Infof("Installing ddtrace python library\n");
  std::optional<std::string> python = runner.LookPath("python3");
  if (!python) python = runner.LookPath("python");
  if (!python) {
    logger.Warnf("python not found");
    return;
  }
  service::CommandResult v = runner.Run(*python, true, {"-V"});
  if (!v.error.ok()) {
    logger.Warnf("%s -V error: %s", *python, v.error.message());
    return;
  }
  // Captures the minor version: "Python 3.11.4" gives 11 and goes on to pip, while 3.6 gives 6 and
  // returns below without a log line. Python 2 does not match and is logged as a parse error. The
  // match refers into v.output, so v must stay alive while m is used.
  static const std::regex kVersion("^Python 3.(\\d+)");
  std::smatch m;
  if (!std::regex_search(v.output, m, kVersion)) {
    logger.Warnf("parse python version error: %s", v.output);
    return;
  }
  int minor = 0;
  if (!absl::SimpleAtoi(m[1].str(), &minor)) {
    logger.Warnf("convert python version error: %s", m[1].str());
    return;
  }
  if (minor < 7) return;
  service::CommandResult pip = runner.Run(*python, true, {"-m", "pip", "install", "ddtrace"});
  if (pip.error.ok()) {
    logger.Infof("%s", pip.output);
    return;
  }
  logger.Warnf("%s", pip.output);
  logger.Warnf("pip install ddtrace error: %s", pip.error.message());
}

}  // namespace

// The captured value is copied into the Config, not moved, so the same Opt can be applied more
// than once. The other options work the same way.
Opt WithInstallDir(std::string dir) {
  return [dir = std::move(dir)](Config* c) { c->installDir = dir; };
}

Opt WithInstrumentationEnabled(std::string_view value) {
  return [value = std::string(value)](Config* c) {
    bool disable = value.empty();
    for (absl::string_view item : absl::StrSplit(value, ',')) {
      item = absl::StripAsciiWhitespace(item);
      if (item == "host") c->enableHostInject = true;
      if (item == "docker") c->enableDockerInject = true;
      if (item == "disable") disable = true;
    }
    // Applied after the loop, so "disable" wins wherever it stands: "docker,disable,host" turns
    // both off, as does an empty value. Unknown words are ignored and leave the flags as they
    // were.
    if (disable) c->enableHostInject = c->enableDockerInject = false;
  };
}

// A null client is accepted here; Download puts net::Cli(nullptr) in its place.
Opt WithLauncherURL(std::string url, std::shared_ptr<net::Client> cli) {
  return [url = std::move(url), cli = std::move(cli)](Config* c) {
    c->launcherURL = url;
    c->cli = cli;
  };
}

Opt WithJavaLibURL(std::string url) {
  return [url = std::move(url)](Config* c) { c->ddJavaLibURL = url; };
}

Opt WithPythonLib(bool on) {
  return [on](Config* c) { c->pyLib = on; };
}

Opt WithPhpLibURL(std::string url) {
  return [url = std::move(url)](Config* c) { c->ddPhpLibURL = url; };
}

Opt WithChecksums(std::shared_ptr<const Checksums> sums) {
  return [sums = std::move(sums)](Config* c) { c->sums = sums; };
}

Opt WithCommandRunner(std::shared_ptr<service::CommandRunner> runner) {
  return [runner = std::move(runner)](Config* c) { c->runner = runner; };
}

Opt WithDefaultExtensionDir(std::string dir) {
  return [dir = std::move(dir)](Config* c) { c->defaultExtensionDir = dir; };
}

// The directory is read once, on the first call, and the string is never freed, so the returned
// reference stays valid until the process ends.
const std::string& DefaultInstallDir() {
  static const std::string* dir = new std::string(base::InstallDir());
  return *dir;
}

// Here cfg.sums acts only as a switch. When it is set, a separate list is fetched from the
// directory of the library's own URL, and if that fetch fails the library is not downloaded.
// cfg.cli must not be null, which Download ensures before calling.
absl::Status DownloadLibrary(const Config& cfg, std::string_view url, std::string_view to,
                             bool progress, bool download_only) {
  if (cfg.sums == nullptr) {
    return installer::Download(*cfg.cli, url, to, progress, download_only);
  }
  absl::StatusOr<Checksums> sums = FetchChecksums(*cfg.cli, URLDir(url));
  if (!sums.ok()) return sums.status();
  return installer::Download(*cfg.cli, url, to, progress, download_only, &*sums);
}

absl::Status Download(base::Logger& logger, const std::vector<Opt>& options) {
  Config cfg;
  for (const Opt& opt : options) opt(&cfg);
  if (cfg.installDir.empty()) cfg.installDir = DefaultInstallDir();
  if (cfg.installDir.empty()) return absl::InvalidArgumentError("install dir is empty");
  // The test looks at the cleaned form, but the path is kept and reported as it was given.
  if (base::CleanPath(cfg.installDir).starts_with("..")) {
    return absl::InvalidArgumentError(absl::StrCat("invalid install dir: ", cfg.installDir));
  }
  if (cfg.launcherURL.empty()) return absl::InvalidArgumentError("apm inject url is empty");
  if (cfg.cli == nullptr) cfg.cli = net::Cli(nullptr);
  if (cfg.runner == nullptr) cfg.runner = std::make_shared<service::ProcessRunner>();

  const APMDirs dirs = APMDirs::For(cfg.installDir);
  cp::Println();
  DownloadLabel() = "apm-inject";
  cp::Infof("Downloading %s => %s\n", cfg.launcherURL, dirs.APMInjectLauncherDir);
  // The unpacking opens its target without following links: make it first.
  if (absl::Status st = MakeDirs(dirs.APMInjectLauncherDir, 0755); !st.ok()) return st;
  // The launcher is passed with download_only false because it is unpacked into the directory; the
  // jar below passes true and is stored as a single file.
  if (absl::Status st = installer::Download(*cfg.cli, cfg.launcherURL, dirs.APMInjectLauncherDir,
                                            true, false, cfg.sums.get());
      !st.ok()) {
    return st;
  }
  // With neither kind of injection on, the library URLs and the Python switch have no effect.
  if (!cfg.enableHostInject && !cfg.enableDockerInject) return absl::OkStatus();

  if (!cfg.ddJavaLibURL.empty()) {
    std::string jar = dirs.APMInjectLibDir + "/java/dd-java-agent.jar";
    cp::Println();
    DownloadLabel() = "apm-lib-java";
    cp::Infof("Downloading %s => %s\n", cfg.ddJavaLibURL, jar);
    // A failed jar download is only logged, so the Python and PHP steps still get their turn.
    if (absl::Status st = DownloadLibrary(cfg, cfg.ddJavaLibURL, jar, true, true); !st.ok()) {
      logger.Warnf("%s", st.message());
    }
  }
  if (cfg.pyLib) InstallPythonLibrary(logger, *cfg.runner);
  if (!cfg.ddPhpLibURL.empty()) InstallPhpLibraries(logger, cfg);
  return absl::OkStatus();
}

}  // namespace qv::installer::apm
