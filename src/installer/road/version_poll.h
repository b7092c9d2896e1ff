#pragma once
// Waiting for the started agent to report the version just installed: GET
// <base>/v1/ping until its content.version equals the expected one.

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "absl/time/time.h"

namespace qv::installer::road {

struct PollPlan {
  int attempts = 10;
  // Called before attempt i (from 0); the road sleeps i+1 seconds.
  std::function<void(int attempt)> pause = [](int i) { absl::SleepFor(absl::Seconds(i + 1)); };
  absl::Duration request_timeout = absl::Seconds(5);
};

// "check version failed" when no attempt saw the version.
absl::Status CheckIsNewVersion(const std::string& base, const std::string& expect,
                               const PollPlan& plan = {});

}  // namespace qv::installer::road
