#pragma once
// Step 7 of the installer's road: a fresh install (stale service removed,
// configuration file written, service installed) or an upgrade (service
// reinstalled when its user or limits changed, file loaded, flags applied on
// top, deprecated keys migrated, file rewritten only when its text changed,
// with a backup of the old bytes). A service that cannot be installed is an
// error (IsServiceInstallError). A configuration file that cannot be
// written is a fatal log line on install (the process ends with exit code
// 1) and an error on upgrade (IsConfigWriteError), so that the road can
// start the agent it stopped before it ends the run.

#include "absl/status/status.h"
#include "config/config.h"
#include "gateway/halvern.h"
#include "installer/installer_args.h"
#include "installer/setup/install_host.h"
#include "service/service.h"

namespace qv::installer::setup {

// The agent service could not be installed (the error of Install or of an
// Upgrade that reinstalls the service).
bool IsServiceInstallError(const absl::Status& st);
// An upgrade could not write the configuration file.
bool IsConfigWriteError(const absl::Status& st);

absl::Status Install(InstallerArgs& args, config::Config& cfg, service::Service& svc,
                     const InstallHost& host = LocalInstallHost());

absl::Status Upgrade(InstallerArgs& args, config::Config& cfg, service::Service& svc,
                     const InstallHost& host = LocalInstallHost());

// Uninstalls a running, stopped or failed agent service; reports by logging.
void uninstallQVService(service::Service& svc);

// The migrations of deprecated and outdated keys, in place.
config::Config& upgradeMainConfInstance(config::Config& cfg,
                                        const InstallHost& host = LocalInstallHost());
void upgradeHalvern(gateway::Halvern& hv);

}  // namespace qv::installer::setup
