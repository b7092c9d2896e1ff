#pragma once
// Running one install script: a child process in its own process group with
// the given environment, standard input empty, standard output and error
// collected in memory (each kept to its first and last 32 KiB), under a
// time limit. When the limit passes or `stop`
// closes, the whole group is killed.

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/sem.h"
#include "upgrader/bounded_output.h"

namespace qv::upgrader {

struct ScriptResult {
  int exit_code = 0;     // when it exited
  int term_signal = 0;   // when a signal ended it
  bool timed_out = false;
  bool stopped = false;  // `stop` closed first
  BoundedOutput out, err;

  bool Succeeded() const { return exit_code == 0 && term_signal == 0 && !timed_out && !stopped; }
  // "exit status N", "signal: N", "timed out after <limit>" or "stopped".
  std::string State(absl::Duration limit) const;
};

// Fails only when the program cannot be started.
absl::StatusOr<ScriptResult> RunScript(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, absl::Duration limit,
                                       const base::Sem& stop);

}  // namespace qv::upgrader
