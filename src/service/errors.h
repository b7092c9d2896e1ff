#pragma once
// Service states and the fixed error values of the service layer.
//
// Callers test for these conditions through the predicates, which also see
// them through any wrapping (base::IsError).

#include <cstdint>

#include "absl/status/status.h"

namespace qv::service {

// The state an init system reports. Backends never return StatusUnknown
// alone: an unknown state always comes as an error of absl::StatusOr.
enum class Status : uint8_t { kUnknown = 0, kRunning = 1, kStopped = 2 };

// "Config.Name field is required."
const absl::Status& ErrNameFieldRequired();
// "No service system detected."
const absl::Status& ErrNoServiceSystemDetected();
// "the service is not installed": the init system does not know the service.
const absl::Status& ErrNotInstalled();
// "service in failed state": systemd knows the unit but it has failed. The
// unit is installed; callers that uninstall before a fresh install treat it
// like a stopped one.
const absl::Status& ErrFailedState();

bool IsNotInstalled(const absl::Status& status);
bool IsFailedState(const absl::Status& status);

}  // namespace qv::service
