#include "installer/road/setup_steps.h"

#include <sys/stat.h>

#include "base/color_print.h"
#include "base/go_quote.h"
#include "base/go_strconv.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/logger_setup.h"
#include "base/strview.h"
#include "installer/road/upgrader_service.h"
#include "service/agent.h"

namespace qv::installer::road {

namespace cp = base::colorprint;
using base::ToStd;

namespace {

bool RegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HTTPSEnabled(const config::Config& cfg) {
  return cfg.HTTPAPI && cfg.HTTPAPI->TLSConf && RegularFile(cfg.HTTPAPI->TLSConf->Cert) &&
         RegularFile(cfg.HTTPAPI->TLSConf->PrivKey);
}

void SetEdition(InstallerArgs& args) {
  args.IsLite = base::ParseBool(args.FlagLite).value_or(false);
  args.IsSordane = !args.IsLite && base::ParseBool(args.FlagSordane).value_or(false);
}

absl::StatusOr<std::unique_ptr<service::Service>> SetupService(InstallerArgs&, config::Config&) {
  std::shared_ptr<base::Logger> l = base::SLogger("upgrade");
  absl::StatusOr<std::unique_ptr<service::Service>> svc = service::NewService();
  if (!svc.ok()) {
    l->Errorf("new %s service failed: %s", "linux", ToStd(svc.status().message()));
    return svc.status();
  }
  absl::StatusOr<service::Status> status = (*svc)->Status();
  if (!status.ok()) {
    if (service::IsNotInstalled(status.status())) {
      l->Infof("quorvel service not installed before");
    } else {
      l->Warnf("svc.Status: %s, ignored", ToStd(status.status().message()));
    }
  }
  switch (status.value_or(service::Status::kUnknown)) {
    case service::Status::kUnknown:
      cp::Infof("Quorvel service maybe not installed\n");
      break;
    case service::Status::kRunning:
      cp::Infof("Stopping running Quorvel...\n");
      if (absl::Status s = service::Control(**svc, "stop"); !s.ok()) {
        cp::Warnf("stop service failed %s, ignored\n", ToStd(s.message()));
      }
      break;
    case service::Status::kStopped:
      cp::Infof("Quorvel service stopped\n");
      break;
  }
  return svc;
}

// Removes an agent service left from an earlier install.
void UninstallQVService(base::Logger& l, service::Service& svc) {
  absl::StatusOr<service::Status> status = svc.Status();
  if (!status.ok() && !service::IsFailedState(status.status())) {
    if (service::IsNotInstalled(status.status())) {
      l.Infof("quorvel service not installed before");
    } else {
      l.Warnf("svc.Status: %s", ToStd(status.status().message()));
    }
    return;
  }
  if (status.ok() && *status == service::Status::kRunning) {
    l.Warnf("unexpected: quorvel service should have stopped");
  }
  if (absl::Status s = service::Control(svc, "uninstall"); !s.ok()) {
    l.Warnf("uninstall service failed: %s", ToStd(s.message()));
  }
}

absl::Status Install(InstallerArgs&, config::Config& cfg, service::Service& svc) {
  std::shared_ptr<base::Logger> l = base::SLogger("upgrade");
  UninstallQVService(*l, svc);
  if (absl::Status s = cfg.InitCfg(base::Paths().MainConfPath); !s.ok()) {
    l->Fatalf("failed to init quorvel main config: %s", ToStd(s.message()));
  }
  l->Infof("Installing service %s...", base::Quote("quorvel"));
  if (absl::Status s = service::Control(svc, "install"); !s.ok()) {
    l->Warnf("%s", ToStd(s.message()));
  }
  return absl::OkStatus();
}

absl::Status Upgrade(InstallerArgs&, config::Config& cfg, service::Service&) {
  std::shared_ptr<base::Logger> l = base::SLogger("upgrade");
  const std::string& path = base::Paths().MainConfPath;
  if (absl::Status s = cfg.LoadMainTOML(path); !s.ok()) {
    l->Warnf("load main config: %s, ignored", ToStd(s.message()));
    return s;
  }
  if (absl::Status s = cfg.TryUpgradeCfg(path, config::QVConfBackupName(path)); !s.ok()) {
    l->Fatalf("failed to init quorvel main config: %s", ToStd(s.message()));
  }
  for (const std::string& dir : {base::Paths().DataDir, base::Paths().ConfdDir}) {
    if (absl::Status s = base::MkdirAll(dir, 0755); !s.ok()) return s;
  }
  return absl::OkStatus();
}

void SetupUpgraderService(InstallerArgs& args, config::Config& cfg) {
  std::vector<UpgraderOpt> opts = {
      WithQVUpgrade(args.FlagQVUpgrade),
      WithUpgradeService(args.FlagUpgraderEnabled != 0),
      WithInstallOnly(args.FlagInstallOnly != 0),
      WithInstallerBaseURL(args.DistBaseURL),
      WithQuorvelAPIListen(cfg.HTTPAPI ? cfg.HTTPAPI->Listen : ""),
      WithProxy(cfg.Halvern ? cfg.Halvern->HTTPProxy : ""),
      WithQuorvelAPIHTTPS(HTTPSEnabled(cfg)),
      WithUsername(cfg.QuorvelUser),
  };
  if (absl::Status s = InstallUpgradeService(UpgraderHost{}, opts); !s.ok()) {
    cp::Warnf("upgrader service install/start failed: %s, ignored", ToStd(s.message()));
  }
}

}  // namespace

SetupSteps DefaultSetupSteps() {
  SetupSteps steps;
  steps.set_edition = SetEdition;
  steps.load_installer_args = [](InstallerArgs&, config::Config&) { return absl::OkStatus(); };
  steps.setup_user_group = [](InstallerArgs& args, config::Config&) {
    if (args.FlagUserName.empty() || args.FlagUserName == "root") {
      base::SLogger("upgrade")->Infof("skip user/group settings");
    }
    return absl::OkStatus();
  };
  steps.setup_service = SetupService;
  steps.install = Install;
  steps.upgrade = Upgrade;
  steps.setup_upgrader_service = SetupUpgraderService;
  return steps;
}

}  // namespace qv::installer::road
