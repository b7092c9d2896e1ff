/*
 * Picks the init system of the host and routes service requests to it. One process-wide record,
 * guarded by a mutex, holds the candidate systems and the first of them whose Detect returned
 * true. ChooseSystem replaces that record, while ChosenSystem and AvailableSystems fill it from
 * the local host if nobody has done so yet. New passes the program and config to the chosen
 * system, and Control turns an action word into one call on the resulting Service.
 */
#include "service/service.h"

#include <mutex>

#include "base/status.h"
#include "service/detect.h"
#include "service/openrc.h"
#include "service/systemd.h"
#include "service/sysv.h"
#include "service/upstart.h"

namespace qv::service {
namespace {

struct Systems {
  std::mutex mu;
  // Tells "not looked yet" from "looked and found nothing", since chosen is null in both; without
  // it a failed detection would be repeated on each use.
  bool chosen_once = false;
  std::vector<std::shared_ptr<System>> available;
  std::shared_ptr<System> chosen;
};

// Never deleted, so it stays usable while other static objects are destroyed at exit.
Systems& State() {
  static Systems* systems = new Systems;
  return *systems;
}

// The caller holds mu. Detect runs under that lock, so it must not call back into ChosenSystem or
// AvailableSystems.
void ChooseLocked(Systems& s, std::vector<std::shared_ptr<System>> systems) {
  s.available = std::move(systems);
  s.chosen = nullptr;
  s.chosen_once = true;
  for (const auto& system : s.available) {
    if (system->Detect()) {
      s.chosen = system;
      break;
    }
  }
}

// The caller holds mu, which also makes the first-use detection happen once.
Systems& Chosen() {
  Systems& s = State();
  if (!s.chosen_once) ChooseLocked(s, LinuxSystems(LocalHost()));
  return s;
}

template <typename T>
BackendFactory Factory(const Host& host) {
  // The host is captured by value because the factory outlives the reference it was given.
  return [host](std::shared_ptr<Interface> program, std::string platform,
                std::shared_ptr<Config> config) -> std::unique_ptr<Service> {
    return std::make_unique<T>(std::move(program), std::move(platform), std::move(config), host);
  };
}

}  // namespace

std::vector<std::shared_ptr<System>> LinuxSystems(const Host& host) {
  auto interactive = [host] {
    auto r = IsInteractive(host);
    return r.ok() && *r;
  };
  // The entry that always matches has to stay last: the choice stops at the first match, so
  // anything after it would never be chosen.
  return {
      std::make_shared<LinuxSystemService>(
          "linux-systemd", [host] { return IsSystemd(host); }, interactive, Factory<Systemd>(host)),
      std::make_shared<LinuxSystemService>(
          "linux-upstart", [host] { return IsUpstart(host); }, interactive, Factory<Upstart>(host)),
      std::make_shared<LinuxSystemService>(
          "linux-openrc", [host] { return IsOpenRC(host); }, interactive, Factory<OpenRC>(host)),
      std::make_shared<LinuxSystemService>(
          "unix-systemv", [] { return true; }, interactive, Factory<SystemV>(host)),
  };
}

void ChooseSystem(std::vector<std::shared_ptr<System>> systems) {
  Systems& s = State();
  std::lock_guard lock(s.mu);
  ChooseLocked(s, std::move(systems));
}

std::shared_ptr<System> ChosenSystem() {
  Systems& s = State();
  std::lock_guard lock(s.mu);
  return Chosen().chosen;
}

std::vector<std::shared_ptr<System>> AvailableSystems() {
  Systems& s = State();
  std::lock_guard lock(s.mu);
  return Chosen().available;
}

absl::StatusOr<std::unique_ptr<Service>> New(std::shared_ptr<Interface> program,
                                             std::shared_ptr<Config> config) {
  if (config->Name.empty()) return ErrNameFieldRequired();
  std::shared_ptr<System> system = ChosenSystem();
  if (!system) return ErrNoServiceSystemDetected();
  return system->New(std::move(program), std::move(config));
}

absl::Status Control(Service& service, std::string_view action) {
  absl::Status err;
  if (action == "start") {
    err = service.Start();
  } else if (action == "stop") {
    err = service.Stop();
  } else if (action == "restart") {
    err = service.Restart();
  } else if (action == "install") {
    err = service.Install();
  } else if (action == "uninstall") {
    err = service.Uninstall();
  } else {
    err = base::Errorf(absl::StatusCode::kInvalidArgument, "Unknown action %s", action);
  }
  if (err.ok()) return err;
  return base::Errorf(err.code(), "Failed to %s %s: %s", action, service.String(), err.message());
}

}  // namespace qv::service
