/*
 * Stops, registers and starts the upgrader's system service. Both entry points build the service
 * object through the host record, which supplies the paths and the factory. Installation first
 * settles the configuration in memory, then removes an old registration, registers the service
 * again, writes main.conf and starts it. Problems while clearing away the old service are only
 * logged, whereas a failure to build, register, configure or start the new one is returned.
 */
#include "installer/road/upgrader_service.h"

#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "base/color_print.h"
#include "base/file_exists.h"
#include "base/logger.h"
#include "base/logger_setup.h"
#include "base/strview.h"

namespace qv::installer::road {

namespace cp = base::colorprint;
using base::ToStd;

std::vector<std::string> UpgraderArguments() {
  std::vector<std::string> args = {"env"};
  for (const char* name : {"PATH", "QUORVEL_HOME", "QVUPGRADER_HOME"}) {
    // Read from the installer's own environment at the time of the call, so the service definition
    // carries the values the installer was run with.
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') args.push_back(absl::StrCat("--", name, "=", value));
  }
  // A size of 1 means that only the leading "env" is there, which is of no use without a variable
  // after it.
  if (args.size() == 1) args.clear();
  return args;
}

service::Config UpgraderServiceConfig(const UpgraderPaths& paths, std::string username,
                                      std::vector<std::string> arguments) {
  service::Config c;
  c.Name = std::string(kUpgraderName);
  c.DisplayName = std::string(kUpgraderName);
  c.Description = "quorvel upgrade service";
  c.Executable = paths.Executable;
  c.Arguments = std::move(arguments);
  c.UserName = std::move(username);
  // The next three names match systemd unit settings. In systemd's terms a service that dies at
  // once starts at 0, 10, 20, 30 and 40 seconds, and the sixth start, at 50, is refused because
  // five already fall within 60 seconds.
  c.Option.Set("RestartSec", int64_t{10});
  c.Option.Set("StartLimitInterval", int64_t{60});
  c.Option.Set("StartLimitBurst", int64_t{5});
  c.Option.Set("OnFailure", std::string("restart"));
  return c;
}

// The factory receives a complete definition, so a replaced new_service can inspect the paths,
// user and arguments without touching the system.
absl::StatusOr<std::unique_ptr<service::Service>> UpgraderHost::NewDefaultService(
    std::string username) const {
  return new_service(std::make_shared<service::Config>(
      UpgraderServiceConfig(paths, std::move(username), UpgraderArguments())));
}

void StopUpgradeService(const UpgraderHost& host, const std::string& username) {
  std::shared_ptr<base::Logger> l = base::SLogger(kUpgraderName);
  absl::StatusOr<std::unique_ptr<service::Service>> svc = host.NewDefaultService(username);
  // Fatalf must not return, since the next statement dereferences svc.
  if (!svc.ok()) l->Fatalf("unable to create upgrade service: %s", ToStd(svc.status().message()));
  absl::StatusOr<service::Status> status = (*svc)->Status();
  if (!status.ok()) {
    // Expected on a first install, so it is reported as information; other status errors are
    // warnings. Either way there is nothing to stop.
    if (service::IsNotInstalled(status.status())) {
      cp::Infof("%s service not installed before\n", kUpgraderName);
    } else {
      cp::Warnf("svc.Status: %s, ignored\n", ToStd(status.status().message()));
    }
    return;
  }
  switch (*status) {
    case service::Status::kUnknown:
      cp::Infof("%s service maybe not installed\n", kUpgraderName);
      break;
    case service::Status::kRunning:
      cp::Infof("Stopping running %s...\n", kUpgraderName);
      // A failed stop does not reach the caller, which gets no result from this function.
      if (absl::Status s = service::Control(**svc, "stop"); !s.ok()) {
        l->Warnf("stop service failed %s, ignored", ToStd(s.message()));
      }
      break;
    case service::Status::kStopped:
      cp::Infof("%s service stopped\n", kUpgraderName);
      break;
  }
}

namespace {

// Ends at the first directory that fails and keeps its status code. The install directory has to
// exist before main.conf can be written into it.
absl::Status CreateDirs(const UpgraderPaths& paths) {
  for (const std::string& dir : {paths.InstallDir, paths.LogDir}) {
    if (absl::Status s = base::MkdirAll(dir, 0755); !s.ok()) {
      return absl::Status(s.code(), absl::StrCat("create ", dir, " failed: ", s.message()));
    }
  }
  return absl::OkStatus();
}

void Uninstall(base::Logger& l, service::Service& svc) {
  if (absl::Status s = service::Control(svc, "uninstall"); !s.ok()) {
    l.Warnf("uninstall qv-upgrader service failed: %s, ignored", ToStd(s.message()));
  }
}

}  // namespace

absl::Status InstallUpgradeService(const UpgraderHost& host,
                                   const std::vector<UpgraderOpt>& options) {
  std::shared_ptr<base::Logger> l = base::SLogger(kUpgraderName);
  MainConfig conf = DefaultMainConfig(host.paths);
  // On a first install there is no file and the defaults stand. A file that loads only in part
  // still contributes the keys that were read.
  if (base::IsFileExists(host.paths.MainConf)) {
    if (absl::Status s = conf.LoadMainTOML(host.paths.MainConf); !s.ok()) {
      l->Warnf("unable to load current main config: %s", ToStd(s.message()));
    }
  }
  // Options come after the file so that this run's flags win. Settings without an option, such as
  // the logging keys and zcx_websocket_url, keep the values from the file.
  for (const UpgraderOpt& opt : options) opt(conf);
  // An agent upgrade that did not ask for the upgrader ends here, before the host is touched. With
  // qvUpgrade off, the installation goes ahead whatever upgradeUpgraderService says.
  if (conf.qvUpgrade && !conf.upgradeUpgraderService) return absl::OkStatus();

  absl::StatusOr<std::unique_ptr<service::Service>> svc = host.NewDefaultService(conf.Username);
  if (!svc.ok()) {
    l->Warnf("unable to create upgrade service: %s", ToStd(svc.status().message()));
    return svc.status();
  }
  if (absl::Status s = CreateDirs(host.paths); !s.ok()) {
    l->Warnf("unable to create directory: %s", ToStd(s.message()));
    return s;
  }
  absl::StatusOr<service::Status> status = (*svc)->Status();
  if (!status.ok()) {
    l->Warnf("get qv-upgrader service status failed: %s, ignored", ToStd(status.status().message()));
  }
  // A failed status query is treated like an unknown state: nothing is stopped or uninstalled, and
  // the install below decides the outcome.
  switch (status.value_or(service::Status::kUnknown)) {
    case service::Status::kUnknown:
      l->Infof("qv-upgrader service status unknown, maybe 1st time install");
      break;
    case service::Status::kRunning:
      if (absl::Status s = service::Control(**svc, "stop"); !s.ok()) {
        l->Warnf("stop qv-upgrader service failed: %s, ignored", ToStd(s.message()));
      }
      // The old registration is removed so that the install below registers the current
      // definition, with its user and arguments, afresh.
      Uninstall(*l, **svc);
      break;
    case service::Status::kStopped:
      l->Warnf("qv-upgrader service stopped");
      Uninstall(*l, **svc);
      break;
  }
  if (absl::Status s = service::Control(**svc, "install"); !s.ok()) {
    l->Warnf("unable to install %s service: %s", kUpgraderName, ToStd(s.message()));
    return s;
  }
  // Has to come before the start, so that the upgrader finds the new settings when it comes up.
  // The file is handed to the user the service was defined with.
  if (absl::Status s = conf.createCfgFile(host.paths.MainConf, conf.Username); !s.ok()) {
    l->Warnf("unable to create main config file: %s", ToStd(s.message()));
    return s;
  }
  // The service is registered and configured by now; only the start is left out, and that counts
  // as success.
  if (conf.installOnly) {
    l->Warnf("Only install service %s, NOT started", kUpgraderName);
    return absl::OkStatus();
  }
  l->Infof("Starting service %s...", kUpgraderName);
  if (absl::Status s = service::Control(**svc, "start"); !s.ok()) {
    l->Warnf("Start service %s failed: %s", kUpgraderName, ToStd(s.message()));
    return s;
  }
  return absl::OkStatus();
}

}  // namespace qv::installer::road
