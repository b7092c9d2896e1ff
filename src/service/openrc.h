#pragma once
// The OpenRC backend ("linux-openrc"): a script under /etc/init.d that hands
// the program to OpenRC's supervise-daemon, controlled with rc-service and
// registered with rc-update.

#include <string>

#include "service/backend.h"

namespace qv::service {

// The OpenRC script for `config` whose program lives at `path`.
std::string RenderOpenRCScript(const Config& config, const std::string& path);

class OpenRC : public Backend {
 public:
  using Backend::Backend;

  absl::Status Install() override;
  absl::Status Uninstall() override;
  absl::Status Start() override { return RunTool("rc-service", {config().Name, "start"}); }
  absl::Status Stop() override { return RunTool("rc-service", {config().Name, "stop"}); }
  absl::Status Restart() override;
  absl::StatusOr<service::Status> Status() override;
};

}  // namespace qv::service
