#pragma once
// The systemd backend ("linux-systemd"): a unit file under
// /etc/systemd/system (or the user's unit directory for a user service),
// controlled with systemctl.

#include <cstdint>
#include <string>

#include "service/backend.h"

namespace qv::service {

// What the unit is rendered from: the Config, the executable path and the
// systemd options with their defaults.
struct SystemdUnitData {
  const Config* config = nullptr;
  std::string path;
  bool has_output_file_support = true;
  std::string reload_signal;
  std::string pid_file;
  int64_t limit_nofile = -1;
  std::string restart = "always";
  std::string cpu_quota;
  std::string memory_limit;
  int64_t start_limit_interval = 60;
  int64_t start_limit_burst = 5;
  int64_t restart_sec = 120;
  std::string success_exit_status;
  bool log_output = false;
};

// Reads the options of `config` into the unit data.
SystemdUnitData MakeSystemdUnitData(const Config& config, std::string path,
                                    bool has_output_file_support);

// The unit file, 28 template lines; a line whose condition fails stays empty.
std::string RenderSystemdUnit(const SystemdUnitData& data);

class Systemd : public Backend {
 public:
  using Backend::Backend;

  absl::Status Install() override;
  absl::Status Uninstall() override;
  absl::Status Start() override { return Systemctl("start", {Unit()}); }
  absl::Status Stop() override { return Systemctl("stop", {Unit()}); }
  absl::Status Restart() override { return Systemctl("restart", {Unit()}); }
  absl::StatusOr<service::Status> Status() override;

  // The number in "systemctl --version", or -1 when it cannot be read.
  int SystemdVersion() const;

 private:
  std::string Unit() const { return config().Name + ".service"; }
  absl::StatusOr<std::string> ConfigPath() const;
  absl::Status Systemctl(std::string action, std::vector<std::string> args) const;
};

}  // namespace qv::service
