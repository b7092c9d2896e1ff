#pragma once
// Destinations of log lines. Each Write receives one whole line.

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::base {

class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual absl::Status Write(std::string_view line) = 0;
  virtual absl::Status Sync() { return absl::OkStatus(); }
};

// Standard output (fd 1) and standard error (fd 2), unbuffered.
std::shared_ptr<LogWriter> StdoutWriter();
std::shared_ptr<LogWriter> StderrWriter();

// A file opened for appending, created 0600 when missing.
absl::StatusOr<std::shared_ptr<LogWriter>> OpenAppendWriter(const std::string& path);

// "<op> <path>: <strerror(err)>" with the code errno maps to.
absl::Status PathError(std::string_view op, std::string_view path, int err);

// Writes all of data to fd, retrying short writes and EINTR.
absl::Status WriteAll(int fd, std::string_view data);

}  // namespace qv::base
