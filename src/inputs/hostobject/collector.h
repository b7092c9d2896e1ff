#pragma once
// Builds the host-object message once per collection: host meta, CPUs, CPU
// busy percentage, load, memory, interfaces, partitions, connection tracking,
// file handles, the election state and collector statistics read back from
// the self-metrics, the configured text files, the agent's settings, and the
// disk and network byte rates since the previous collection.
//
// Only missing collector statistics fail a message ("collector stats
// missing"); every other failure is logged and leaves its part empty, null or
// 0. The last non-empty collector statistics are kept for the whole process
// and stand in for later empty readings. One collector is used by one task.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "config/sections.h"
#include "inputs/hostobject/disk_stats.h"
#include "inputs/hostobject/host_paths.h"
#include "inputs/hostobject/host_stats.h"
#include "inputs/hostobject/interfaces.h"
#include "inputs/hostobject/message.h"
#include "metrics/registry.h"
#include "re2/re2.h"

namespace qv::inputs::hostobject {

// What the host-object input configures for the message.
struct HostObjectSettings {
  HostPaths paths;
  std::string host_root;  // where the host's file systems are mounted, in a container
  std::string host_name;  // the agent's host name
  bool enable_net_virtual_interfaces = false;
  bool ignore_zero_bytes_disk = true;
  std::vector<std::string> exclude_device;
  std::shared_ptr<const re2::RE2> ignore_fstypes;      // null: no filter
  std::shared_ptr<const re2::RE2> ignore_mountpoints;  // null: no filter
  std::vector<std::string> config_path;
  absl::Duration ignore_inputs_errors_before = absl::Seconds(30);
  bool omit_collector_stats = false;
  std::optional<config::ZCXConfig> zcx_config;
  std::string http_listen;
  std::string logging_level;
};

// Where the live readings come from; tests replace them.
struct HostSources {
  std::function<absl::Status(std::vector<metrics::MetricFamily>*)> gather;  // metrics::Gather
  std::function<absl::StatusOr<std::vector<InterfaceStat>>()> interfaces;   // ListInterfaces
  std::function<std::string()> local_ip;                                    // base::LocalIP or ""
  std::function<absl::Time()> now;                                          // absl::Now
};

class HostObjectCollector {
 public:
  // `disk_stats` null: DiskStatsImpl over settings.paths.
  explicit HostObjectCollector(HostObjectSettings settings,
                               std::unique_ptr<DiskStats> disk_stats = nullptr,
                               HostSources sources = {});

  absl::StatusOr<HostObjectMessage> GetHostObjectMessage();

  // Parts of the message, each read afresh.
  std::vector<DiskInfo> GetDiskInfo(double* used_percent);
  std::map<std::string, std::string> GetConfigFile();
  absl::StatusOr<std::vector<NetInfo>> GetNetInfo();

 private:
  struct IORate {
    uint64_t read = 0, written = 0;  // previous totals
    int64_t read_per_sec = 0, written_per_sec = 0;
    int64_t ts = 0;  // Unix seconds of the previous reading
  };
  void UpdateRate(IORate& rate, uint64_t read, uint64_t written);
  void UpdateDiskIORate();
  void UpdateNetIORate(const std::vector<NetInfo>& kept);

  HostObjectSettings settings_;
  std::unique_ptr<DiskStats> disk_stats_;
  HostSources sources_;
  CPUBusyMeter cpu_meter_;
  IORate disk_io_, net_io_;
};

// The collector statistics kept across collectors (the last non-empty list).
void ResetKeptCollectorStatsForTest();

}  // namespace qv::inputs::hostobject
