/*
 * Supplies the working set of install steps. The entries forward to the setup functions, except
 * the last, which turns the flags and the configuration into options for the upgrader service.
 * That step reads the listen address, proxy, certificate paths and user from the configuration, so
 * it has to run after the flags have been mapped onto it.
 */
#include "installer/road/setup_steps.h"

#include <sys/stat.h>

#include "base/color_print.h"
#include "base/install_paths.h"
#include "base/strview.h"
#include "installer/road/upgrader_service.h"
#include "installer/setup/conf_install.h"
#include "installer/setup/editions.h"
#include "installer/setup/flags.h"
#include "installer/setup/service_options.h"
#include "installer/setup/user_group.h"

namespace qv::installer::road {

namespace cp = base::colorprint;
using base::ToStd;

namespace {

// An empty path gives false without a stat call. stat follows symbolic links, so a link to a
// certificate file counts, while a directory does not.
bool RegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Both the certificate and the key must exist as regular files; with either one absent the
// upgrader is told that the API does not use HTTPS.
bool HTTPSEnabled(const config::Config& cfg) {
  return cfg.HTTPAPI && cfg.HTTPAPI->TLSConf && RegularFile(cfg.HTTPAPI->TLSConf->Cert) &&
         RegularFile(cfg.HTTPAPI->TLSConf->PrivKey);
}

void SetupUpgraderService(InstallerArgs& args, config::Config& cfg) {
  // These are applied on top of an existing main.conf, so an empty listen address or proxy
  // replaces the value stored there instead of leaving it alone.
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
  steps.set_edition = [](InstallerArgs& args) {
    setup::SetQuorvelLiteAndSordane(args, base::Paths().InstallDir + "/quorvel");
  };
  steps.check_flags = [](InstallerArgs& args, config::Config& cfg) {
    return setup::CheckInstallerArgs(args, cfg);
  };
  steps.load_installer_args = [](InstallerArgs& args, config::Config& cfg) {
    return setup::LoadInstallerArgs(args, cfg);
  };
  steps.setup_user_group = [](InstallerArgs& args, config::Config& cfg) {
    return setup::SetupUserGroup(args, cfg);
  };
  steps.setup_service = [](InstallerArgs& args, config::Config&) {
    return setup::SetupService(args);
  };
  steps.install = [](InstallerArgs& args, config::Config& cfg, service::Service& svc) {
    return setup::Install(args, cfg, svc);
  };
  steps.upgrade = [](InstallerArgs& args, config::Config& cfg, service::Service& svc) {
    return setup::Upgrade(args, cfg, svc);
  };
  steps.setup_upgrader_service = SetupUpgraderService;
  return steps;
}

}  // namespace qv::installer::road
