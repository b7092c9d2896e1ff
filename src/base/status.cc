/*
 * Puts context in front of a status message and recognises a sentinel beneath it by code and
 * message suffix.
 */
#include "base/status.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/strview.h"

namespace qv::base {

absl::Status Wrap(std::string_view context, const absl::Status& cause) {
  if (cause.ok()) return cause;
  return absl::Status(cause.code(), absl::StrCat(ToAbsl(context), ": ", cause.message()));
}

bool IsError(const absl::Status& status, const absl::Status& sentinel) {
  if (status.code() != sentinel.code()) return false;
  if (status.message() == sentinel.message()) return true;
  // With sentinel "cache full", "put: cache full" matches but "not cache full" does not.
  return absl::EndsWith(status.message(), absl::StrCat(": ", sentinel.message()));
}

}  // namespace qv::base
