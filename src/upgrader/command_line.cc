/*
 * Ties the upgrader's flags to the values they fill and names the command that stops its service
 * on each system. The constructor gives every flag the address of its field, so a later parse
 * writes straight into `env` and `service`.
 */
#include "upgrader/command_line.h"

namespace qv::upgrader {

UpgraderFlags::UpgraderFlags() {
  env_set.StringVarP(&env.PATH, "PATH", "", "",
                     "set service runtime PATH environment variable, append to current PATH");
  env_set.StringVarP(&env.QUORVEL_HOME, "QUORVEL_HOME", "", "", "set quorvel home env variable");
  env_set.StringVarP(&env.QVUPGRADER_HOME, "QVUPGRADER_HOME", "", "",
                     "set qv_upgrader home env variable");

  // The only service flag without a one-letter form.
  service_set.BoolVarP(&service.status, "status", "", false, "Show qv_upgrader service runtime status");
  service_set.BoolVarP(&service.restart, "restart", "R", false, "restart qv_upgrader service");
  service_set.BoolVarP(&service.stop, "stop", "T", false, "stop qv_upgrader service");
  service_set.BoolVarP(&service.start, "start", "S", false, "start qv_upgrader service");
  service_set.BoolVarP(&service.uninstall, "uninstall", "U", false, "uninstall qv_upgrader service");
  service_set.BoolVarP(&service.reinstall, "reinstall", "I", false, "reinstall qv_upgrader service");
}

const std::map<std::string, std::string>& UpgraderStopCommands() {
  // Made on the first call and never freed, so the reference stays valid even while static objects
  // are destroyed at exit.
  static const auto* table = new std::map<std::string, std::string>{
      {"windows", "Stop-Service -Name qv_upgrader"},
      {"linux", "systemctl stop qv_upgrader"},
      {"darwin", "sudo launchctl unload /Library/LaunchDaemons/com.orlume.qv_upgrader.plist"},
  };
  return *table;
}

}  // namespace qv::upgrader
