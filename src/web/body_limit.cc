/*
 * Makes and recognises the oversized-body error by code and exact text together, since the
 * exhausted-budget error shares its status code.
 */
#include "web/body_limit.h"

#include <string_view>

#include "base/strview.h"

namespace qv::web {
namespace {
constexpr std::string_view kBodyTooLarge = "request body too large";
}

absl::Status BodyTooLargeError() { return absl::ResourceExhaustedError(base::ToAbsl(kBodyTooLarge)); }

bool IsBodyTooLarge(const absl::Status& status) {
  return status.code() == absl::StatusCode::kResourceExhausted &&
         base::ToStd(status.message()) == kBodyTooLarge;
}

}  // namespace qv::web
