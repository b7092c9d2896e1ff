#pragma once
// `qv_upgrader service <verb>`: one verb of the "service" flag set acted out
// on the upgrader's installed service through the service layer, reporting
// on `out`. Exactly one verb is chosen; none or several print the usage and
// give 2. A verb that fails prints why and gives 1; success gives 0.
//
//   --status  "qv_upgrader service running" / "stopped" / "not installed"
//   -R -T -S  restart, stop, start
//   -U  stop (when running) and uninstall
//   -I  stop (when running) and uninstall what is installed, then install
//       and start again

#include <ostream>

#include "cmds/flag_set.h"
#include "service/service.h"
#include "upgrader/command_line.h"

namespace qv::upgrader {

int RunServiceCommand(const ServiceFlags& verbs, const cmds::FlagSet& set, service::Service& svc,
                      std::ostream& out);

}  // namespace qv::upgrader
