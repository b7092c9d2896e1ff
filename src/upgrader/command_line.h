#pragma once
// What the upgrader's command line takes: the "env" flag set, which the
// installed service passes (--PATH= appended to the current PATH,
// --QUORVEL_HOME=, --QVUPGRADER_HOME=), and the "service" flag set that acts
// on the installed service (status, -R restart, -T stop, -S start, -U
// uninstall, -I reinstall). Both return parse errors and accept flags between
// plain arguments. Also the stop command of the service by operating system.

#include <map>
#include <string>

#include "cmds/flag_set.h"

namespace qv::upgrader {

struct EnvFlags {
  std::string PATH, QUORVEL_HOME, QVUPGRADER_HOME;
};

struct ServiceFlags {
  bool status = false, restart = false, stop = false, start = false, uninstall = false,
       reinstall = false;
};

// The two sets and the values they fill; the sets point into the values, so
// the object stays in place.
class UpgraderFlags {
 public:
  UpgraderFlags();
  UpgraderFlags(const UpgraderFlags&) = delete;
  UpgraderFlags& operator=(const UpgraderFlags&) = delete;

  EnvFlags env;
  ServiceFlags service;
  cmds::FlagSet env_set{"env"}, service_set{"service"};
};

// "windows", "linux" and "darwin" to the command that stops qv_upgrader.
const std::map<std::string, std::string>& UpgraderStopCommands();

}  // namespace qv::upgrader
