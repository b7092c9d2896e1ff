#pragma once
// The agent's CPU and memory limit settings ([resource_limit]), the summary
// of the limit in force, and statistics of the agent's own process.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::base {

struct ResourceLimitOptions {
  std::string Path = "/quorvel";
  double CPUMaxDeprecated = 0;  // cpu_max: percent of the machine; converted by Setup
  double CPUCores = 2;
  int64_t MemMax = 4096;  // MiB
  bool DisableOOM = false;
  bool Enable = true;

  // Normalises the record for `processors` available processors (default:
  // this process's): cores default to 2, cpu_max converts to cores, cores
  // are capped at the processor count. Running it twice changes nothing more.
  void Setup(int processors = 0);
  // The limit as a percent of the whole machine, as Setup left it (0 before).
  double CPUMax() const { return cpu_max_; }

 private:
  double cpu_max_ = 0;
};

// The limiter that applies the settings records what it runs with here.
struct ActiveLimit {
  ResourceLimitOptions options;
  std::string user;  // the user the agent runs as
};
void SetActiveLimit(ActiveLimit limit);

// The agent's control group, as its limiter set it up.
struct Cgroup {
  std::string leading;  // set by the limiter
  std::string path;
  double cpu = 0;
  int64_t mem_bytes = 0;
  std::string failure;  // the set-up failure, if any
  std::string String() const;
};
void SetActiveCgroup(Cgroup cg);
// "not ready", the set-up failure, or the group's description.
std::string CgroupInfo();

// "-" when no limit is active or it is disabled; the control group's summary
// for a root agent; otherwise "mem:%dMB|cpu:%.2f|service" (kept once made).
std::string ResourceLimitInfo();

int NumCPU();

// CPU use of this process in percent of one processor, since the previous
// measurement. With a positive `interval` a measurement spans at least that
// long: a call within `interval` of the previous measurement takes its result,
// and only the first call of the process waits the interval out (callers that
// come meanwhile share its result). With a zero `interval` it spans whatever
// time has passed (0 the first time).
absl::StatusOr<double> MyCPUPercent(absl::Duration interval);

struct CtxSwitches {
  int64_t voluntary = 0;
  int64_t involuntary = 0;
};
std::optional<CtxSwitches> MyCtxSwitch();

struct IOCounters {
  uint64_t read_count = 0, write_count = 0, read_bytes = 0, write_bytes = 0;
};
std::optional<IOCounters> MyIOCountersStat();

// Resident, virtual, high-water mark, data, stack and locked sizes in bytes.
struct MemStat {
  uint64_t rss = 0, vms = 0, hwm = 0, data = 0, stack = 0, locked = 0;
};
std::optional<MemStat> MyMemStat();

// Threads of this process.
int MyThreadCount();

}  // namespace qv::base
