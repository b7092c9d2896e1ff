#pragma once
// The service layer: install, remove, start, stop and query a program as a
// system service through the host's own init system.
//
// A Service is cheap and stateless: every operation asks the init system
// afresh through its tools and nothing is cached or retried. The init system
// is detected once per process (ChooseSystem); New builds a Service for it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "service/config.h"
#include "service/errors.h"
#include "service/host.h"
#include "service/service_logger.h"

namespace qv::service {

class Service;

// The hooks of the program that runs as a service, called by Service::Run.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual absl::Status Start(Service& service) = 0;
  virtual absl::Status Stop(Service& service) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  // Writes the unit, script or job file and registers it; an existing file
  // is the error "Init already exists: <path>".
  virtual absl::Status Install() = 0;
  // The console logger when a person started the process, else a system logger.
  virtual absl::StatusOr<std::shared_ptr<service::Logger>> Logger(ErrorSink errors) = 0;
  virtual std::string Platform() const = 0;
  virtual absl::Status Restart() = 0;
  // Runs the program in the foreground: its Start hook, a wait for the
  // RunWait option (or SIGTERM / SIGINT), then its Stop hook.
  virtual absl::Status Run() = 0;
  virtual absl::Status Start() = 0;
  // Running or stopped; an unknown state is an error (ErrNotInstalled when
  // the init system does not know the service).
  virtual absl::StatusOr<service::Status> Status() = 0;
  virtual absl::Status Stop() = 0;
  // DisplayName when not empty, else Name.
  virtual std::string String() const = 0;
  virtual absl::StatusOr<std::shared_ptr<service::Logger>> SystemLogger(ErrorSink errors) = 0;
  virtual absl::Status Uninstall() = 0;
};

// An init system: how to detect it and how to build its Service. The
// Service keeps `config` (not a copy), so it sees later changes to it.
class System {
 public:
  virtual ~System() = default;
  virtual bool Detect() = 0;
  virtual bool Interactive() = 0;
  virtual absl::StatusOr<std::unique_ptr<Service>> New(std::shared_ptr<Interface> program,
                                                       std::shared_ptr<Config> config) = 0;
  virtual std::string String() const = 0;
};

// Builds a backend for `platform` on a host.
using BackendFactory = std::function<std::unique_ptr<Service>(
    std::shared_ptr<Interface> program, std::string platform, std::shared_ptr<Config> config)>;

class LinuxSystemService : public System {
 public:
  LinuxSystemService(std::string name, std::function<bool()> detect,
                     std::function<bool()> interactive, BackendFactory factory)
      : name_(std::move(name)),
        detect_(std::move(detect)),
        interactive_(std::move(interactive)),
        new_(std::move(factory)) {}

  bool Detect() override { return detect_(); }
  bool Interactive() override { return interactive_(); }
  absl::StatusOr<std::unique_ptr<Service>> New(std::shared_ptr<Interface> program,
                                               std::shared_ptr<Config> config) override {
    return new_(std::move(program), name_, std::move(config));
  }
  std::string String() const override { return name_; }

 private:
  std::string name_;
  std::function<bool()> detect_;
  std::function<bool()> interactive_;
  BackendFactory new_;
};

// The Linux init systems of `host` in detection order: systemd, Upstart,
// OpenRC, System V (which always matches).
std::vector<std::shared_ptr<System>> LinuxSystems(const Host& host);

// Keeps `systems` as the available ones and chooses the first whose Detect
// is true (none when no system matches). Without a call, the first use of
// ChosenSystem or New chooses among LinuxSystems(LocalHost()).
void ChooseSystem(std::vector<std::shared_ptr<System>> systems);
std::shared_ptr<System> ChosenSystem();
std::vector<std::shared_ptr<System>> AvailableSystems();

// ErrNameFieldRequired for an empty Name, ErrNoServiceSystemDetected when no
// system was chosen, else the chosen system's Service. Nothing is run.
absl::StatusOr<std::unique_ptr<Service>> New(std::shared_ptr<Interface> program,
                                             std::shared_ptr<Config> config);

// Runs one of the actions "start", "stop", "restart", "install",
// "uninstall" (exact spelling). Errors read "Failed to <action> <service>: <cause>".
absl::Status Control(Service& service, std::string_view action);

}  // namespace qv::service
