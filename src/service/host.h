#pragma once
// The host a service layer acts on: where its fixed paths live and how its
// tools are run. A real host has an empty root and runs real processes;
// tests put the fixed paths under a temporary directory and use stub tools.

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "service/runner.h"

namespace qv::service {

struct Host {
  std::string root;  // prefixed to every fixed path ("/etc/init.d", "/proc/1/comm", ...)
  std::shared_ptr<CommandRunner> runner;

  std::string Path(std::string_view fixed) const { return root + std::string(fixed); }
};

// The machine this process runs on.
Host LocalHost();

// Whether anything (a file, a directory, a dangling link) exists at `path`.
bool PathExists(const std::string& path);

// Writes `content` as a new file at `path` with exactly `mode`: through a
// temporary file in the same directory, synced, then renamed into place
// without replacing anything. An existing file is the error
// "Init already exists: <path>"; on any failure nothing is left behind.
absl::Status WriteNewFile(const std::string& path, std::string_view content, unsigned mode);

// The whole content of a file.
absl::StatusOr<std::string> ReadFile(const std::string& path);

}  // namespace qv::service
