/*
 * Carries one install or upgrade from its flags to an exit code. RunRoad calls ApplyFlags first,
 * which may refuse the run, finish it early or let it go on; then it works on a single service
 * object that is stopped, installed and started in turn. The installer arguments and the
 * configuration are shared by reference through all steps, and the download side steps write back
 * into both. Failures go through Fail or FailAfterStop, which report them and hand back the exit
 * code, while lesser ones are logged and passed over.
 */
#include "installer/road/road.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/color_print.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/strview.h"
#include "base/xid.h"
#include "installer/apm_installer.h"
#include "installer/apm_paths.h"
#include "installer/download.h"
#include "installer/download_urls.h"
#include "installer/progress.h"
#include "installer/road/ipdb.h"
#include "installer/road/legacy_move.h"
#include "installer/road/offline_extract.h"
#include "installer/road/symlinks.h"
#include "installer/road/upgrader_service.h"
#include "installer/setup/conf_install.h"
#include "installer/setup/flags.h"
#include "web/url.h"
#include "web/go_url.h"

namespace qv::installer::road {

namespace cp = base::colorprint;
using base::ToStd;

namespace {

// The road's own logger; "installer" over the root once logging is set up.
std::shared_ptr<base::Logger>& RoadLog() {
  // Allocated once and never freed, so the logger can still be used while other static objects are
  // destroyed at exit. The reference returned lets SetupLogging replace the logger for later
  // callers.
  static auto* l = new std::shared_ptr<base::Logger>(base::SLogger("installer"));
  return *l;
}

// Set once the install log is open; before that only the console shows
// what went wrong.
bool& LoggingReady() {
  static bool ready = false;
  return ready;
}

absl::Status SetupLogging(const InstallerArgs& args) {
  base::Option opt;
  opt.level = "debug";
  // The word "stdout" is a special value and not a file name: no path is set and the stdout flag
  // is added instead.
  if (args.FlagInstallLog == "stdout") {
    cp::Infof("Set log file to stdout\n");
    opt.flags = base::kFlagConsole | base::kFlagShortCaller | base::kFlagStdout | base::kFlagRotate;
    if (absl::Status s = base::InitRoot(&opt); !s.ok()) {
      return absl::Status(s.code(), absl::StrCat("set root log failed: ", s.message()));
    }
  } else {
    RoadLog()->Infof("Set log file to %s\n", args.FlagInstallLog);
    opt.path = args.FlagInstallLog;
    opt.flags = base::kFlagConsole | base::kFlagShortCaller | base::kFlagRotate;
    if (absl::Status s = base::InitRoot(&opt); !s.ok()) {
      return absl::Status(s.code(), absl::StrCat("logger.InitRoot: ", s.message()));
    }
  }
  // The logger is fetched again because the earlier one was obtained before the root was set up.
  // The ready flag follows only after that, so Fail writes to the new logger; if InitRoot fails,
  // the flag stays false and errors go to the console alone.
  RoadLog() = base::SLogger("installer");
  LoggingReady() = true;
  RoadLog()->Infof("install/upgrade id: %s", base::XID("iu_"));
  return absl::OkStatus();
}

// -proxy without a scheme gets "http://"; the stored value is what the
// download uses. The log shows it without credentials.
void NormaliseProxy(InstallerArgs& args) {
  if (args.Proxy.empty()) return;
  if (!absl::StartsWith(args.Proxy, "http")) args.Proxy = "http://" + args.Proxy;
  absl::StatusOr<web::URL> url = web::ParseURL(args.Proxy);
  // Both parsers have to accept the value for it to be logged as set. A rejected value brings only
  // a warning and stays in args.Proxy.
  if (web::ParseGoURL(args.Proxy).status().ok() && url.ok()) {
    RoadLog()->Infof("set proxy to %s", url->Redacted());
  } else {
    // A value that did not parse cannot be redacted, so the log gets a fixed word in place of text
    // that may hold a password.
    RoadLog()->Warnf("bad proxy config expect http://ip:port given %s",
                     url.ok() ? url->Redacted() : std::string("(unparsed)"));
  }
}

// An installed database is named in the configuration (and again by the
// flag mapping when an upgrade reloads the file).
DownloadSideSteps SideSteps(InstallerArgs& args, config::Config& cfg) {
  // The callbacks keep references to args and cfg, so the returned object must not outlive either
  // of them.
  DownloadSideSteps side;
  // Copied when the side steps are built, so a later change of the proxy does not reach them. A
  // Halvern section takes precedence even if its own proxy is empty.
  const std::string proxy = cfg.Halvern ? cfg.Halvern->HTTPProxy : args.Proxy;
  // Download-only saves the launcher archive beside the others and installs
  // nothing on the host.
  side.apm = [&args](std::shared_ptr<net::Client> client, const std::string& dir,
                     std::shared_ptr<const Checksums> sums) {
    if (args.FlagDownloadOnly) {
      DownloadLabel() = "apm-inject";
      cp::Infof("Downloading %s => %s\n", args.DistQuorvelAPMInjectURL, dir);
      return Download(*client, args.DistQuorvelAPMInjectURL, dir, true, true, sums.get());
    }
    std::vector<apm::Opt> opts = {
        apm::WithLauncherURL(args.DistQuorvelAPMInjectURL, std::move(client)),
        apm::WithInstallDir(dir), apm::WithInstrumentationEnabled(args.InstrumentationEnabled)};
    // The language libraries are requested only when instrumentation was asked for; otherwise the
    // options name the launcher alone.
    if (!args.InstrumentationEnabled.empty()) {
      opts.push_back(apm::WithJavaLibURL(args.DistQuorvelAPMInjJavaLibURL));
      opts.push_back(apm::WithPhpLibURL(args.DistQuorvelAPMInjPHPLibURL));
      opts.push_back(apm::WithPythonLib(true));
    }
    opts.push_back(apm::WithChecksums(std::move(sums)));
    return apm::Download(*base::SLogger("upgrade"), opts);
  };
  side.ipdb = [proxy, &args, &cfg](const std::string& base, const std::string& type) {
    absl::Status s = InstallIPDB(base, type, base::Paths().DataDir, proxy).status();
    // The arguments and the configuration are changed only after the database is in place, so a
    // failed install leaves no reference to it.
    if (s.ok()) {
      args.IPDBInstalled = true;
      setup::ApplyInstalledIPDB(args, cfg);
    }
    return s;
  };
  return side;
}

// The last attempt's error names the cause the operator must see.
absl::Status RetryingDownloadFiles(InstallerArgs& args, config::Config& cfg, int attempts) {
  RoadLog()->Infof("Download installer and data files(with %d retry)...", attempts);
  absl::Status last;
  // Attempts follow each other without a pause, and i counts from 0, so five attempts are numbered
  // 0 to 4. The count must be at least 1: with 0 the loop is skipped, last is still OK, and the
  // status built from its code is OK as well.
  for (int i = 0; i < attempts; ++i) {
    last = DownloadFiles(args, base::InstallDir(), SideSteps(args, cfg));
    if (last.ok()) return last;
    cp::Warnf("download failed: %s, %dth retry...\n", ToStd(last.message()), i);
    RoadLog()->Warnf("download failed: %s, %dth retry...", ToStd(last.message()), i);
  }
  return absl::Status(last.code(), absl::StrCat("download failed: ", last.message()));
}

void MoveOldQuorvel(const RoadOptions& options, service::Service& svc) {
  struct stat st;
  // lstat looks at the path itself, so a symlink there counts as a legacy install even when its
  // target is gone.
  if (::lstat(options.legacy_dir.c_str(), &st) != 0) {
    RoadLog()->Infof("deprecated install path %s not found\n", options.legacy_dir);
    return;
  }
  // Uninstalling comes before the move, while the files the service was registered with are still
  // in their old place. A failure here does not hold back the move.
  if (absl::Status s = service::Control(svc, "uninstall"); !s.ok()) {
    RoadLog()->Warnf("uninstall service failed: %s", ToStd(s.message()));
  }
  if (absl::Status s = MoveInstallTree(options.legacy_dir, base::InstallDir()); !s.ok()) {
    // A fatal line ends the process, so the run does not go on with a half-moved tree.
    RoadLog()->Fatalf("move %s -> %s failed: %s", options.legacy_dir, base::InstallDir(),
                      ToStd(s.message()));
  }
}

// Both the console and the log show how the run ended (the log alone when
// it is the console).
void PromptReferences(const InstallerArgs& args, const RoadOptions& options) {
  const std::string year = absl::FormatTime("%Y", absl::Now(), absl::LocalTimeZone());
  const std::string ok = args.FlagQVUpgrade ? "Upgrade OK." : "Install OK.";
  const std::string changes = absl::StrCat("Visit ", options.docs_base, "/quorvel/changelog-", year,
                                           "/ to see Quorvel change history.");
  const std::string monitor = "Use `quorvel monitor` to see Quorvel running status.";
  std::shared_ptr<base::Logger> l = RoadLog();
  l->Infof("%s", ok);
  l->Infof("%s", changes);
  l->Infof("%s", monitor);
  if (args.FlagInstallLog != "stdout") cp::Infof("%s\n", ok);
  cp::Infof("\n");
  cp::Infof("%s\n", changes);
  cp::Infof("\n");
  cp::Infof("%s\n", monitor);
}

// A failure that ends the run: on the console and in the log.
int Fail(int code, const std::string& text) {
  cp::Errorf("%s\n", text);
  // Flag errors can come up before the log is open; until then the console message is the whole
  // report.
  if (LoggingReady()) RoadLog()->Errorf("%s", text);
  return code;
}

// A run that fails after it stopped a running agent starts that agent again
// (the files it runs from are only replaced once verified), so the host is
// not left without it; the run still ends with the failure's code.
int FailAfterStop(const InstallerArgs& args, service::Service& svc, int code,
                  const std::string& text) {
  Fail(code, text);
  // An agent that was not running before the run is left stopped.
  if (!args.StoppedRunningAgent) return code;
  const std::string name = base::Quote("quorvel");
  // The result of the new start is reported but does not alter the code, so the caller still sees
  // the first failure.
  if (absl::Status s = service::Control(svc, "start"); !s.ok()) {
    cp::Warnf("Start service %s again failed: %s\n", name, ToStd(s.message()));
    RoadLog()->Warnf("Start service %s again failed: %s", name, ToStd(s.message()));
  } else {
    cp::Infof("Started service %s again, as it ran before\n", name);
    RoadLog()->Infof("Started service %s again, as it ran before", name);
  }
  return code;
}

}  // namespace

RoadOptions DefaultRoadOptions() {
  RoadOptions o;
  o.legacy_dir = std::string(kLegacyInstallDir);
  return o;
}

// There are three outcomes. An error status means refused flags; OK with *exit_now written means
// the run is over with that code; OK with *exit_now untouched means it goes on. The caller
// therefore has to preset *exit_now to a value that is no exit code.
absl::Status ApplyFlags(InstallerArgs& args, config::Config& cfg, const RoadOptions& options,
                        int* exit_now) {
  SetBuildValues(&args);
  if (absl::Status s = UpdateDownloadURLs(&args); !s.ok()) {
    return absl::Status(s.code(), absl::StrCat("options.UpdateDownloadURLs(): ", s.message()));
  }
  // Answered before SetupLogging, so asking for information opens no install log and stops no
  // service.
  if (args.FlagInfo) {
    std::fputs(InfoText(args).c_str(), stdout);
    *exit_now = kExitOK;
    return absl::OkStatus();
  }
  if (absl::Status s = SetupLogging(args); !s.ok()) return s;
  options.steps.set_edition(args);
  // Whatever can refuse the run is checked before the host is touched.
  if (!args.FlagDownloadOnly) {
    if (absl::Status s = options.steps.check_flags(args, cfg); !s.ok()) return s;
  }
  // A fresh install stops the upgrader whatever the enabled flag says. An upgrade stops it only if
  // that flag is 1; with 0 the upgrader keeps running.
  if (!args.FlagQVUpgrade || args.FlagUpgraderEnabled == 1) {
    StopUpgradeService(UpgraderHost{}, cfg.QuorvelUser);
  }
  if (args.FlagDownloadOnly) {
    *exit_now = 0;
    if (absl::Status s = DownloadFiles(args, "", SideSteps(args, cfg)); !s.ok()) {
      *exit_now = Fail(kExitDownload, absl::StrCat("download failed: ", s.message()));
    }
    return absl::OkStatus();
  }
  if (args.FlagOffline && !args.FlagSrc.empty()) {
    const apm::APMDirs& apm = apm::APMPaths();
    // The fields are filled by position and all four are strings, so a changed order in
    // OfflineTargets would still compile and send archives to the wrong directories.
    OfflineTargets targets{base::InstallDir(), UpgraderDefaultPaths().InstallDir,
                           apm.APMInjectLauncherDir, apm.APMInjectLibDir};
    // Reported through *exit_now with an OK status, because an error status would make RunRoad
    // exit with kExitFlags and the "applyFlags" prefix.
    if (absl::Status s = OfflineExtract(args.FlagSrc, targets); !s.ok()) {
      *exit_now = Fail(kExitDownload, absl::StrCat("offlineExtract: ", s.message()));
      return absl::OkStatus();
    }
  }
  // Done before the flags are loaded onto the configuration, so that step sees the proxy with its
  // scheme.
  NormaliseProxy(args);
  base::InitDirs();
  if (absl::Status s = options.steps.load_installer_args(args, cfg); !s.ok()) return s;
  return absl::OkStatus();
}

int RunRoad(InstallerArgs& args, config::Config& cfg, const RoadOptions& options) {
  // The value -2 is none of the kExit codes, and kExitFlags is already -1, so a changed value can
  // only come from ApplyFlags.
  int exit_now = -2;
  if (absl::Status s = ApplyFlags(args, cfg, options, &exit_now); !s.ok()) {
    return Fail(kExitFlags, absl::StrCat("applyFlags: ", s.message()));
  }
  if (exit_now != -2) return exit_now;

  absl::StatusOr<std::unique_ptr<service::Service>> made = options.steps.setup_service(args, cfg);
  if (!made.ok()) {
    return Fail(kExitFlags, absl::StrCat("SetupService: ", made.status().message()));
  }
  service::Service& svc = **made;
  cp::Infof("Stopping running Quorvel...\n");
  // The service may not exist yet on a first install, so a failed stop is not an error.
  if (absl::Status s = service::Control(svc, "stop"); !s.ok()) {
    cp::Warnf("stop service failed %s, ignored\n", ToStd(s.message()));
  }
  // Placed after the stop and before the download, so the old tree is not moved under a service
  // that was just told to stop, and the new files land on top of the merged directory.
  MoveOldQuorvel(options, svc);

  if (!args.FlagOffline) {
    if (absl::Status s = RetryingDownloadFiles(args, cfg, 5); !s.ok()) {
      return FailAfterStop(args, svc, kExitDownload,
                  absl::StrCat("Download installer and data files failed: ", s.message(),
                               "; nothing was installed, see the installer log at ",
                               args.FlagInstallLog, "."));
    }
  }

  std::shared_ptr<base::Logger> l = RoadLog();
  if (args.FlagQVUpgrade) {
    l->Infof("Upgrading to version %s...", args.QuorvelVersion);
    // Upgrade errors fall into three groups: a service install error exits with 4, a configuration
    // write error with 1, and the rest is logged while the run goes on to start the agent.
    if (absl::Status s = options.steps.upgrade(args, cfg, svc); !s.ok()) {
      if (setup::IsServiceInstallError(s)) {
        return FailAfterStop(args, svc, kExitService, absl::StrCat("Upgrade: ", s.message()));
      }
      if (setup::IsConfigWriteError(s)) {
        return FailAfterStop(args, svc, kExitFatal, absl::StrCat("Upgrade: ", s.message()));
      }
      l->Warnf("upgrade quorvel failed: %s, ignored", ToStd(s.message()));
    }
  } else {
    l->Infof("Installing version %s...", args.QuorvelVersion);
    if (absl::Status s = options.steps.install(args, cfg, svc); !s.ok()) {
      if (setup::IsServiceInstallError(s)) {
        return Fail(kExitService, absl::StrCat("Install: ", s.message()));
      }
      // Unlike an upgrade, an install ignores no error: whatever is not a service install error
      // ends the process here with 1.
      l->Fatalf("Install: %s", ToStd(s.message()));
    }
  }
  // Handed over once every file of the agent is in place, so the service
  // user can read what the install wrote.
  if (absl::Status s = options.steps.setup_user_group(args, cfg); !s.ok()) {
    return FailAfterStop(args, svc, kExitService, absl::StrCat("SetupUserGroup: ", s.message()));
  }

  const std::string name = base::Quote("quorvel");
  if (args.FlagInstallOnly != 0) {
    l->Warnf("Only install service %s, NOT started", name);
  } else if (absl::Status s = service::Control(svc, "start"); !s.ok()) {
    return Fail(kExitService, absl::StrCat("Start service ", name, " failed: ", s.message()));
  } else {
    l->Infof("Starting service %s ok", name);
  }

  // The links are a convenience for the command line. The agent has been started by now, so a
  // failure only adds a hint and leaves the exit code alone.
  if (absl::Status s = CreateSymlinks(base::Paths().InstallDir + "/quorvel"); !s.ok()) {
    l->Errorf("CreateSymlinks failed: %s", ToStd(s.message()));
    l->Infof("Your may need to run quorvel command under install path %s",
             base::Quote(base::InstallDir()));
  } else {
    l->Infof("Create symlinks ok");
  }

  const std::string version = base::Quote(args.QuorvelVersion);
  if (args.FlagInstallOnly != 0) {
    l->Infof("Current quorvel version is %s(NOT running)", version);
  } else {
    const std::string listen = cfg.HTTPAPI ? cfg.HTTPAPI->Listen : "localhost:9529";
    // A poll that gives up does not fail the run: it logs a pointer to the documentation and still
    // ends with kExitOK. Install-only runs skip the poll because nothing was started.
    if (!CheckIsNewVersion("http://" + listen, args.QuorvelVersion, options.poll).ok()) {
      l->Warnf(
          "Check current quorvel version failed(expect version %s), we can ignore the message "
          "and go on",
          version);
      l->Infof("Please see %s/quorvel/quorvel-update/#version-check-failed for more details",
               options.docs_base);
    } else {
      l->Infof("Current quorvel version is %s", version);
    }
  }

  options.steps.setup_upgrader_service(args, cfg);
  PromptReferences(args, options);
  return kExitOK;
}

}  // namespace qv::installer::road
