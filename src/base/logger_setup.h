#pragma once
// Building the cores behind the root and start-up loggers from the settings
// of an Option.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/log_core.h"

namespace qv::base {

// A log path read as a URL: scheme lower-cased ("" for a plain path), host
// the authority without user info. Fails, like a URL parser, on control
// characters and on '%' without two hex digits.
struct LogPath {
  std::string scheme;
  std::string host;
};
absl::StatusOr<LogPath> ParseLogPath(std::string_view path);

// Creates dir and its missing parents with mode.
absl::Status MkdirAll(const std::string& dir, mode_t mode);

// Lower-cased and looked up; unknown texts (including "warning") give debug.
LogLevel LevelFromText(std::string_view text);

// Console or JSON lines (by flags) on standard output; error_path, when not
// empty, receives the core's own write failures.
absl::StatusOr<std::shared_ptr<const LogCore>> NewStdoutCore(const std::string& level, int flags,
                                                             const std::string& error_path);

// The root core for a file path, a discarding path (IsDiscardPath; as the
// error path: none), or a tcp:// or udp:// endpoint.
absl::StatusOr<std::shared_ptr<const LogCore>> NewRootCore(const std::string& path,
                                                           const std::string& error_path,
                                                           const std::string& level, int flags);

}  // namespace qv::base
