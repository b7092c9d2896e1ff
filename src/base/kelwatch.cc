/*
 * Builds shared error statuses on first use and returns references to them, and caches a debug
 * switch taken from the environment.
 */
#include "base/kelwatch.h"

#include <cstdlib>

namespace qv::base {

const absl::Status& ErrKelwatchNonExistentWatch() {
  static const absl::Status e = absl::NotFoundError("kelwatch: can't remove non-existent watch");
  return e;
}
const absl::Status& ErrKelwatchClosed() {
  static const absl::Status e = absl::FailedPreconditionError("kelwatch: watcher already closed");
  return e;
}
const absl::Status& ErrKelwatchEventOverflow() {
  static const absl::Status e = absl::ResourceExhaustedError("kelwatch: queue or buffer overflow");
  return e;
}
const absl::Status& ErrKelwatchUnsupported() {
  static const absl::Status e =
      absl::UnimplementedError("kelwatch: not supported with this backend");
  return e;
}

// An empty optional never equals "1", so an unset variable gives false, as does "true".
bool KelwatchDebugFrom(std::optional<std::string_view> value) { return value == "1"; }

bool KelwatchDebug() {
  static const bool on = [] {
    const char* v = std::getenv("KELWATCH_DEBUG");
    // getenv returns null for an unset variable, and a string_view must not be built from null.
    return KelwatchDebugFrom(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return on;
}

}  // namespace qv::base
