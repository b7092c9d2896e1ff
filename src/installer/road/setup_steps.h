#pragma once
// The steps of the road that map the flags onto the main configuration,
// set up the service user and service object, install or upgrade the
// configuration and set up the upgrader. The road calls them through this
// record so that each can be replaced where a test needs it.

#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/config.h"
#include "installer/installer_args.h"
#include "service/service.h"

namespace qv::installer::road {

struct SetupSteps {
  // Chooses the edition (lite, eBPF linker) from the flags.
  std::function<void(InstallerArgs&)> set_edition;
  // Refuses flags that would leave a broken install, before anything on the
  // host is touched; its error ends the run.
  std::function<absl::Status(InstallerArgs&, config::Config& cfg)> check_flags;
  // Maps the flags onto `cfg`; its error ends the run.
  std::function<absl::Status(InstallerArgs&, config::Config& cfg)> load_installer_args;
  std::function<absl::Status(InstallerArgs&, config::Config& cfg)> setup_user_group;
  // The agent's service object; it stops an agent it finds running.
  std::function<absl::StatusOr<std::unique_ptr<service::Service>>(InstallerArgs&,
                                                                  config::Config& cfg)>
      setup_service;
  std::function<absl::Status(InstallerArgs&, config::Config& cfg, service::Service&)> install;
  std::function<absl::Status(InstallerArgs&, config::Config& cfg, service::Service&)> upgrade;
  // Reports its own failure.
  std::function<void(InstallerArgs&, config::Config& cfg)> setup_upgrader_service;
};

// The steps of this installer.
SetupSteps DefaultSetupSteps();

}  // namespace qv::installer::road
