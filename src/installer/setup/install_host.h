#pragma once
// The host facts and places the set-up steps act on. The defaults are the
// host's own (LocalInstallHost); tests point every path into a temporary
// directory and fix the CPU count and the environment.

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::installer::setup {

struct InstallHost {
  int num_cpu = 1;                 // logical CPUs
  std::string os_name = "linux";   // for log lines
  std::string install_dir;         // "/usr/local/quorvel"
  std::string conf_dir;            // <install>/conf.d
  std::string data_dir;            // <install>/data
  std::string main_conf_path;      // <install>/conf.d/quorvel.conf
  std::string agent_log_dir;       // "/var/log/quorvel"
  std::string upgrader_install_dir;  // "/usr/local/qv_upgrader"
  std::string upgrader_log_dir;      // "/var/log/qv_upgrader"
  std::string passwd_path = "/etc/passwd", group_path = "/etc/group";
  // Environment lookup (JAVA_HOME); empty text when unset.
  std::function<std::string(std::string_view)> getenv;
  // Installs the RUM symbol tools.
  std::function<absl::Status()> install_symbol_tools;
};

// The real host: paths of base::Paths(), the process's CPU count and
// environment, the real RUM tools installer.
InstallHost LocalInstallHost();

// The same layout rooted at `root` (install dir <root>/usr/local/quorvel and
// so on), with the process's CPU count and environment.
InstallHost InstallHostUnder(std::string_view root);

}  // namespace qv::installer::setup
