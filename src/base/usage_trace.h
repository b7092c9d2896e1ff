#pragma once
// The agent's usage-trace record and the options other components send to
// change it. Options travel in batches over one queue (capacity: the number
// of processors) to the loop that owns the record; that loop applies each
// batch in order and, within it, each option in list order.
//
// Sending never blocks: the loop that drains the queue may be absent or slow,
// and the input runner, which sends at each run, must never hang on it. A
// batch that finds the queue full is dropped with a debug line.
//
// The record holds the workspace token: never log it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/logger.h"

namespace qv::base {

struct UsageTrace {
  std::string Host;                        // "hostname"
  std::string RuntimeID;                   // "runtime_id"
  std::string Token;                       // "token"
  std::string IP;                          // "ip"
  std::string PodName;                     // "pod_name", left out when empty
  std::string RunMode;                     // "run_mode"
  std::string QuorvelVersion;              // "quorvel_version"
  std::string Arch;                        // "arch"
  std::string OS;                          // "os"
  int CPUCores = 0;                        // "cpu_cores"
  int CPULimites = 0;                      // "cpu_limites", left out when 0
  int UsageCores = 0;                      // "usage_cores"
  int64_t Uptime = 0;                      // "uptime"
  bool RunInContainer = false;             // "run_in_container"
  std::vector<std::string> ServerListens;  // "server_listens", left out when empty
  std::vector<std::string> Inputs;         // "inputs", left out when empty
  std::string UpgraderServer;              // "upgrader_server", left out when empty

  // Not written.
  int64_t start_time = 0;
  std::vector<std::string> reserved_inputs;  // the input names that may be reported
  std::chrono::nanoseconds refresh_interval{0};

  std::string ToJson() const;
};

using UsageTraceOption = std::function<void(UsageTrace*)>;
using UsageTraceBatch = std::vector<UsageTraceOption>;

// The queue the usage-trace loop drains.
Chan<UsageTraceBatch>& UsageTraceQueue();
// The package's "usage_trace" logger.
Logger& UsageTraceLogger();

// Appends each name that is reserved and not listed yet to Inputs.
UsageTraceOption WithInputNames(std::vector<std::string> names);
// Sends one batch that empties the input list. False when it was dropped.
bool ClearInputNames();
// Logs the count and sends the options as one batch (none: nothing is sent).
// False when a batch was dropped.
bool UpdateTraceOptions(UsageTraceBatch options);

}  // namespace qv::base
