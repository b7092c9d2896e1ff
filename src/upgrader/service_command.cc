#include "upgrader/service_command.h"

#include <string>
#include <utility>
#include <vector>

#include "base/strview.h"
#include "installer/road/upgrader_conf.h"

namespace qv::upgrader {
namespace {

constexpr std::string_view kName = installer::road::kUpgraderName;

int PrintStatus(service::Service& svc, std::ostream& out) {
  absl::StatusOr<service::Status> status = svc.Status();
  if (!status.ok()) {
    if (service::IsNotInstalled(status.status())) {
      out << kName << " service not installed\n";
      return 0;
    }
    out << "get " << kName << " service status failed: " << status.status().message() << "\n";
    return 1;
  }
  out << kName << " service " << (*status == service::Status::kRunning ? "running" : "stopped")
      << "\n";
  return 0;
}

int Act(service::Service& svc, std::string_view action, std::ostream& out) {
  if (absl::Status s = service::Control(svc, action); !s.ok()) {
    out << s.message() << "\n";
    if (action == "stop") {
      out << "stop it by hand: " << UpgraderStopCommands().at("linux") << "\n";
    }
    return 1;
  }
  out << action << " " << kName << " service ok\n";
  return 0;
}

// A running service is stopped before it is uninstalled, so that no
// upgrader outlives its service.
void StopIfRunning(service::Service& svc, std::ostream& out) {
  absl::StatusOr<service::Status> status = svc.Status();
  if (!status.ok() || *status != service::Status::kRunning) return;
  if (absl::Status s = service::Control(svc, "stop"); !s.ok()) out << s.message() << ", ignored\n";
}

// Whatever is installed goes first; a service that is not there is no error.
int Reinstall(service::Service& svc, std::ostream& out) {
  if (svc.Status().ok()) {
    StopIfRunning(svc, out);
    if (absl::Status s = service::Control(svc, "uninstall"); !s.ok()) {
      out << s.message() << ", ignored\n";
    }
  }
  if (int rc = Act(svc, "install", out); rc != 0) return rc;
  return Act(svc, "start", out);
}

}  // namespace

int RunServiceCommand(const ServiceFlags& verbs, const cmds::FlagSet& set, service::Service& svc,
                      std::ostream& out) {
  const std::vector<std::pair<bool, std::string_view>> chosen_verbs = {
      {verbs.status, "status"},  {verbs.restart, "restart"},     {verbs.stop, "stop"},
      {verbs.start, "start"},    {verbs.uninstall, "uninstall"}, {verbs.reinstall, "reinstall"}};
  std::string_view verb;
  int count = 0;
  for (const auto& [on, name] : chosen_verbs) {
    if (!on) continue;
    verb = name;
    ++count;
  }
  if (count != 1) {
    out << "choose one action of " << kName << " service\n" << set.Usage();
    return 2;
  }
  if (verb == "status") return PrintStatus(svc, out);
  if (verb == "reinstall") return Reinstall(svc, out);
  if (verb == "uninstall") StopIfRunning(svc, out);
  return Act(svc, verb, out);
}

}  // namespace qv::upgrader
