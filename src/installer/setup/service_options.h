#pragma once
// The agent's service definition from the limit and user flags, and the
// service object built from it (a running agent is stopped on the way).

#include <memory>

#include "absl/status/statusor.h"
#include "installer/installer_args.h"
#include "installer/setup/install_host.h"
#include "service/config.h"
#include "service/service.h"

namespace qv::installer::setup {

// Sets shouldReinstallService for a non-root user with a limit flag on an
// upgrade.
service::Config setupServiceOptions(InstallerArgs& args, int num_cpu);

// The service object; only its construction can fail ("new linux service
// failed" is logged). Status and stop failures are reported and ignored;
// args.StoppedRunningAgent tells whether a running agent was stopped.
absl::StatusOr<std::unique_ptr<service::Service>> SetupService(
    InstallerArgs& args, const InstallHost& host = LocalInstallHost());

// As SetupService for a service object already built (tests, other callers);
// true when it stopped a running agent.
bool StopRunningService(service::Service& svc);

}  // namespace qv::installer::setup
