#pragma once
// How the service layer runs the init system's tools.
//
// Every tool call goes through a CommandRunner: an argument vector, never a
// shell line, so no value from a service definition can change what runs.
// Tests replace the runner with a recorder or point it at stub tools.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include <spawn.h>

namespace qv::service {

struct CommandResult {
  static constexpr size_t kMaxErrorOutput = 4096;

  // The tool's exit status when it ran and failed, -1 when a signal ended it,
  // else 0. An exit code of 0 together with an error means the tool did not
  // run (or could not be read or waited for).
  int exit_code = 0;
  std::string output;  // standard output, when it was captured
  absl::Status error;  // "exit status N", "signal: <name>" or "\"tool\" failed: ..."
  std::string error_output;  // standard error, its first kMaxErrorOutput bytes

  // True when the tool ran and ended unsuccessfully (an exit status or a signal).
  bool Exited() const { return !error.ok() && exit_code != 0; }
};

// posix_spawn attributes of a child that starts with an empty signal mask and
// default dispositions (the parent may block signals for its own handling),
// plus the POSIX_SPAWN_* `extra_flags`; the caller destroys them.
void InitChildAttributes(posix_spawnattr_t* attr, short extra_flags);

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `name` (searched for on the search path when it holds no slash) with
  // `args`, standard input empty, the start of standard error kept, standard
  // output captured when `capture_stdout`, else discarded.
  virtual CommandResult Run(std::string_view name, bool capture_stdout,
                            const std::vector<std::string>& args) = 0;
  // The path under which `name` is found on the search path.
  virtual std::optional<std::string> LookPath(std::string_view name) = 0;
};

// Runs real child processes. Children start with an empty signal mask,
// default signal dispositions and no descriptors but the three standard ones.
class ProcessRunner : public CommandRunner {
 public:
  // `search_path` is a PATH-style list; empty means the PATH of the process.
  explicit ProcessRunner(std::string search_path = "") : search_path_(std::move(search_path)) {}

  CommandResult Run(std::string_view name, bool capture_stdout,
                    const std::vector<std::string>& args) override;
  std::optional<std::string> LookPath(std::string_view name) override;

 private:
  std::string search_path_;
};

}  // namespace qv::service
