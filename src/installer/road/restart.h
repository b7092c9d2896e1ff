#pragma once
// Restarting the agent's system service from the upgrader: stop it (as
// root, waiting at most a time limit) and start it again, installing the
// service first when it is not there.

#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "service/agent.h"
#include "service/service.h"

namespace qv::installer::road {

struct RestartHost {
  std::function<absl::StatusOr<std::unique_ptr<service::Service>>()> new_service = [] {
    return service::NewService();
  };
  // The name of the process's user ("get user failed: ..." when unknown).
  std::function<absl::StatusOr<std::string>()> current_user;
  absl::Duration stop_limit = absl::Seconds(30);
};

// The host as it is: the agent's service and the real user id's name.
RestartHost LocalRestartHost();

// "not admin user, current is <name>" for a user other than root; after the
// limit, "quorvel.service stop-sigterm timed out" (the stop goes on alone).
absl::Status StopQuorvel(const RestartHost& host);
absl::Status StartQuorvel(const RestartHost& host);
absl::Status RestartQuorvel(const RestartHost& host);

}  // namespace qv::installer::road
