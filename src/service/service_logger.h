#pragma once
// The loggers a program running as a service writes to: the console when a
// person started it, else the local syslog daemon.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"

namespace qv::service {

// Receives the errors of a system logger's failed sends. The logger waits
// for it to return, so it must not block for long.
using ErrorSink = std::function<void(const absl::Status&)>;

class Logger {
 public:
  virtual ~Logger() = default;
  virtual absl::Status Error(std::string_view message) = 0;
  virtual absl::Status Warning(std::string_view message) = 0;
  virtual absl::Status Info(std::string_view message) = 0;

  template <typename... Args>
  absl::Status Errorf(const absl::FormatSpec<Args...>& format, const Args&... args) {
    return Error(absl::StrFormat(format, args...));
  }
  template <typename... Args>
  absl::Status Warningf(const absl::FormatSpec<Args...>& format, const Args&... args) {
    return Warning(absl::StrFormat(format, args...));
  }
  template <typename... Args>
  absl::Status Infof(const absl::FormatSpec<Args...>& format, const Args&... args) {
    return Info(absl::StrFormat(format, args...));
  }
};

// The process-wide console logger: lines "I: hh:mm:ss message" (W:, E: for
// the other levels) on standard error. It never fails.
std::shared_ptr<Logger> ConsoleLogger();

// A connection to the local syslog daemon (the first of `socket_paths` that
// accepts one), facility kern, tagged with `name`. Sends of Error, Warning and
// Info use the severities err, warning and info; a failed send is returned
// and also handed to `errors` when given.
absl::StatusOr<std::shared_ptr<Logger>> NewSysLogger(
    std::string name, ErrorSink errors,
    const std::vector<std::string>& socket_paths = {"/dev/log", "/var/run/syslog", "/var/run/log"});

// One console line: prefix, local time of day, blank, message, line feed
// unless the message ends with one.
std::string ConsoleLine(std::string_view prefix, std::string_view message);

}  // namespace qv::service
