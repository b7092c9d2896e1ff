#pragma once
// What the four init-system backends share: the program, the platform name,
// the caller's Config, the host, and the operations that do not depend on
// the init system (String, Logger, SystemLogger, Run).

#include <memory>
#include <string>
#include <vector>

#include "service/service.h"

namespace qv::service {

class Backend : public Service {
 public:
  Backend(std::shared_ptr<Interface> program, std::string platform, std::shared_ptr<Config> config,
          Host host)
      : program_(std::move(program)),
        platform_(std::move(platform)),
        config_(std::move(config)),
        host_(std::move(host)) {}

  std::string Platform() const override { return platform_; }
  std::string String() const override { return DisplayString(*config_); }
  absl::StatusOr<std::shared_ptr<service::Logger>> Logger(ErrorSink errors) override;
  absl::StatusOr<std::shared_ptr<service::Logger>> SystemLogger(ErrorSink errors) override;
  absl::Status Run() override;

 protected:
  const Config& config() const { return *config_; }
  const Host& host() const { return host_; }
  // Runs a tool without capturing its output; its error is the result.
  absl::Status RunTool(std::string_view tool, const std::vector<std::string>& args) const;
  // Runs a tool and captures its standard output.
  CommandResult Query(std::string_view tool, const std::vector<std::string>& args) const;

 private:
  std::shared_ptr<Interface> program_;
  std::string platform_;
  std::shared_ptr<Config> config_;
  Host host_;
};

// Blocks until the process receives SIGTERM or SIGINT.
void WaitForTerminationSignal();

}  // namespace qv::service
