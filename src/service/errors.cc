/*
 * Each error lives in a function-local static that is built on the first call and handed out by
 * reference from then on. The predicates pass that same object to base::IsError as the target to
 * look for.
 */
#include "service/errors.h"

#include "base/status.h"

namespace qv::service {

const absl::Status& ErrNameFieldRequired() {
  // C++ runs this initializer once, even when several threads make the first call together.
  static const absl::Status kErr(absl::StatusCode::kInvalidArgument,
                                 "Config.Name field is required.");
  return kErr;
}

const absl::Status& ErrNoServiceSystemDetected() {
  static const absl::Status kErr(absl::StatusCode::kUnavailable, "No service system detected.");
  return kErr;
}

const absl::Status& ErrNotInstalled() {
  static const absl::Status kErr(absl::StatusCode::kNotFound, "the service is not installed");
  return kErr;
}

const absl::Status& ErrFailedState() {
  static const absl::Status kErr(absl::StatusCode::kFailedPrecondition, "service in failed state");
  return kErr;
}

bool IsNotInstalled(const absl::Status& status) { return base::IsError(status, ErrNotInstalled()); }

bool IsFailedState(const absl::Status& status) { return base::IsError(status, ErrFailedState()); }

}  // namespace qv::service
