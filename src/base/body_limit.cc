/*
 * Builds the oversized-body error and recognises it by code and text together, so other
 * resource-exhausted errors are not mistaken for it.
 */
#include "base/body_limit.h"

#include <string_view>

#include "base/strview.h"

namespace qv::base {
namespace {
constexpr std::string_view kBodyTooLarge = "request body too large";
}

absl::Status BodyTooLargeError() { return absl::ResourceExhaustedError(ToAbsl(kBodyTooLarge)); }

bool IsBodyTooLarge(const absl::Status& status) {
  return status.code() == absl::StatusCode::kResourceExhausted &&
         ToStd(status.message()) == kBodyTooLarge;
}

}  // namespace qv::base
