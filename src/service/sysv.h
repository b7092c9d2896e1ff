#pragma once
// The System V backend ("unix-systemv"): a Bourne-shell init script under
// /etc/init.d that keeps its own pid file and logs, with start and stop
// links in the runlevel directories, controlled with `service`.

#include <string>

#include "service/backend.h"

namespace qv::service {

// The init script for `config` whose program lives at `path`.
std::string RenderSysvScript(const Config& config, const std::string& path);

class SystemV : public Backend {
 public:
  using Backend::Backend;

  absl::Status Install() override;
  absl::Status Uninstall() override;
  absl::Status Start() override { return RunTool("service", {config().Name, "start"}); }
  absl::Status Stop() override { return RunTool("service", {config().Name, "stop"}); }
  absl::Status Restart() override;
  absl::StatusOr<service::Status> Status() override;
};

}  // namespace qv::service
