#pragma once
// The upgrader's system service "qv_upgrader" as the installer drives it:
// stop it before an install, and (re)install it with a fresh main.conf.
// Both report on the console and the "qv_upgrader" logger and never fail the
// install road, except that StopUpgradeService ends the process when the
// service object cannot even be built.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "installer/road/upgrader_conf.h"
#include "service/service.h"

namespace qv::installer::road {

// "env" then "--PATH=...", "--QUORVEL_HOME=...", "--QVUPGRADER_HOME=..." for
// each of these variables that is set and not empty; no arguments at all
// when none is.
std::vector<std::string> UpgraderArguments();

// The upgrader's service definition for `username` and `arguments`.
service::Config UpgraderServiceConfig(const UpgraderPaths& paths, std::string username,
                                      std::vector<std::string> arguments);

// Where the upgrader lives and how its service object is built; tests
// replace both.
struct UpgraderHost {
  UpgraderPaths paths = UpgraderDefaultPaths();
  std::function<absl::StatusOr<std::unique_ptr<service::Service>>(std::shared_ptr<service::Config>)>
      new_service = [](std::shared_ptr<service::Config> config) {
        return service::New(nullptr, std::move(config));
      };

  absl::StatusOr<std::unique_ptr<service::Service>> NewDefaultService(std::string username) const;
};

void StopUpgradeService(const UpgraderHost& host, const std::string& username);

absl::Status InstallUpgradeService(const UpgraderHost& host, const std::vector<UpgraderOpt>& options);

}  // namespace qv::installer::road
