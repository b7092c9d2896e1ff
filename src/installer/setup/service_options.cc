#include "installer/setup/service_options.h"

#include "absl/strings/str_format.h"
#include "base/color_print.h"
#include "installer/setup/flag_steps.h"
#include "installer/setup/texts.h"
#include "service/agent.h"

namespace qv::installer::setup {

service::Config setupServiceOptions(InstallerArgs& args, int num_cpu) {
  // Always the built-in limits, never those of an existing file.
  double cores = 2;
  int64_t mem_mb = 4096;
  if (args.LimitCPUMax > 0) cores = CoresFromPercent(args.LimitCPUMax, num_cpu);
  if (args.LimitCPUCores > 0) cores = args.LimitCPUCores;
  if (args.LimitMemMax > 0) mem_mb = args.LimitMemMax;
  if (cores > num_cpu) cores = num_cpu;

  const std::string& user = args.FlagUserName;
  std::vector<service::ServiceOption> opts = {
      service::WithMemLimit(absl::StrFormat("%dM", mem_mb)), service::WithCPULimit(cores)};
  if (!user.empty()) opts.push_back(service::WithUser(user));

  bool any_limit = args.LimitCPUMax > 0 || args.LimitCPUCores > 0 || args.LimitMemMax > 0;
  if (!user.empty() && user != "root" && any_limit && args.FlagQVUpgrade) {
    UpgradeLog()->Infof("cgroup configure updated, we should re-install quorvel service");
    args.shouldReinstallService = true;
  }
  service::Config cfg = service::DefaultServiceConfig();
  service::ApplyOptions(cfg, opts);
  return cfg;
}

bool StopRunningService(service::Service& svc) {
  namespace cp = base::colorprint;
  auto log = UpgradeLog();
  absl::StatusOr<service::Status> status = svc.Status();
  if (!status.ok()) {
    if (service::IsNotInstalled(status.status()))
      log->Infof("quorvel service not installed before");
    else
      log->Warnf("svc.Status: %s, ignored", std::string(status.status().message()));
  }
  service::Status state = status.ok() ? *status : service::Status::kUnknown;
  switch (state) {
    case service::Status::kUnknown:
      cp::Infof("Quorvel service maybe not installed\n");
      break;
    case service::Status::kRunning:
      cp::Infof("Stopping running Quorvel...\n");
      if (absl::Status st = service::Control(svc, "stop"); !st.ok()) {
        cp::Warnf("stop service failed %s, ignored\n", std::string(st.message()));
        return false;
      }
      return true;
    case service::Status::kStopped:
      cp::Infof("Quorvel service stopped\n");
      break;
  }
  return false;
}

absl::StatusOr<std::unique_ptr<service::Service>> SetupService(InstallerArgs& args,
                                                               const InstallHost& host) {
  auto def = std::make_shared<service::Config>(setupServiceOptions(args, host.num_cpu));
  absl::StatusOr<std::unique_ptr<service::Service>> svc = service::NewServiceOnConfigure(def);
  if (!svc.ok()) {
    UpgradeLog()->Errorf("new %s service failed: %s", host.os_name,
                         std::string(svc.status().message()));
    return svc.status();
  }
  args.StoppedRunningAgent = StopRunningService(**svc);
  return svc;
}

}  // namespace qv::installer::setup
