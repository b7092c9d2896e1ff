#pragma once
// The input runner: starts configured instances, each in its own task group
// "inputs" after a random start delay below 10 s, and keeps a crashed input
// running. A ticked input (see input.h) runs as a periodic task of the group
// on the shared scheduler, under the same delay, logs and crash rules; any
// other input runs its Run on a thread of its own. A crash is an exception derived from std::exception escaping Run
// (signals are not caught); the instance runs again after each of its first
// five crashes and stops at the sixth with a last-error record. Other thrown
// values end the run like a normal return (base::Recover logs them).
//
// ReadEnv (container mode only), RegHTTPHandler and RunPipeline run in the
// caller's task before the instance's task starts, without any registry lock.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "base/logger.h"
#include "base/sem.h"
#include "inputs/input.h"
#include "inputs/registry.h"
#include "metrics/taskgroup.h"

namespace qv::inputs {

inline constexpr int kMaxCrash = 6;

struct RunnerOptions {
  // The start delay of each instance; empty: uniform in [0, 10 s).
  std::function<std::chrono::nanoseconds()> start_delay;
  // The group an instance runs in; empty: taskgroup::G("inputs").
  std::function<taskgroup::Group*()> new_group;
  // The exit signal; null: base::Exit().
  const base::Sem* exit = nullptr;
  // Container mode; empty: base::Switches().DockerMode.
  std::function<bool()> container_mode;
  // The process environment handed to ReadEnv; empty: GetEnvs().
  std::function<std::map<std::string, std::string>()> envs;
};

class Runner {
 public:
  Runner(Registry& registry, RunnerOptions opts = {});

  // Starts every instance of the table (one of a singleton input). Always OK.
  absl::Status RunInputs(const InputsTable& table);
  // Prepares one instance and starts its task; returns at once.
  void RunInput(const std::string& name, const InputInfo* info);
  // Runs the instance's Run in the calling task under crash protection.
  void ProtectRunningInput(const std::string& name, const InputInfo& info);

  base::Logger& Log() const { return *log_; }

 private:
  class TickedRun;

  // Records a crash of the instance; true when it has crashed kMaxCrash times
  // and must stop.
  bool CountCrash(const std::string& name, const std::string& trace, const std::string& err,
                  std::vector<std::string>& crash_times);

  Registry& registry_;
  RunnerOptions opts_;
  const base::Sem& exit_;
  std::shared_ptr<base::Logger> log_;
};

// The runner of the process, over DefaultRegistry().
Runner& DefaultRunner();

}  // namespace qv::inputs
