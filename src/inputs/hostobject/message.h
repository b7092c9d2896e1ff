#pragma once
// The host-object message: everything the host-object input knows about the
// host, encoded as the JSON text of the "HOST" point's `message` field.
// Members come out in the order declared here; an absent record is null, an
// empty list is null (collectors: left out), and <, > and & are escaped as
// Go's encoding/json escapes them. Fields marked "not written" serve the
// point's headline figures only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "config/sections.h"
#include "feed/stats.h"
#include "inputs/hostobject/conntrack.h"
#include "inputs/hostobject/filefd.h"
#include "inputs/hostobject/interfaces.h"
#include "metrics/election.h"

namespace qv::inputs::hostobject {

struct HostMetaInfo {
  std::string HostName;  // host_name: the agent's host name
  uint64_t BootTime = 0;
  std::string OS, Platform, PlatformFamily, PlatformVersion, KernelRelease, Arch;
};

struct CPUInfo {
  std::string VendorID;
  std::string ModuleName;  // module_name: the model name
  int32_t Cores = 0;
  double Mhz = 0;
  int32_t CacheSize = 0;
  std::string Flags;  // not written
};

struct MemInfo {
  uint64_t MemoryTotal = 0;
  uint64_t SwapTotal = 0;
  double UsedPercent = 0;  // not written
};

struct DiskInfo {
  std::string Device;
  uint64_t Total = 0, Used = 0;
  double UsedPercent = 0;
  uint64_t InodesTotal = 0, InodesUsed = 0, InodesFree = 0;
  double InodesUsedPercent = 0;
  uint64_t Free = 0;
  std::string Fstype, Mountpoint;
};

struct HostInfo {
  std::optional<HostMetaInfo> Meta;
  std::vector<CPUInfo> CPU;
  std::optional<MemInfo> Mem;
  std::vector<NetInfo> Net;
  std::vector<DiskInfo> Disk;
  ConntrackInfo Conntrack;
  std::optional<FileFdInfo> FileFd;
  std::optional<election::ElectionInfo> Election;
  std::map<std::string, std::string> ConfigFile;

  // Not written.
  double CPUUsage = 0;
  double Load5 = 0;
  double DiskUsedPercent = 0;
  int64_t DiskReadBytesPerSec = 0, DiskWriteBytesPerSec = 0;
  int64_t NetRecvBytesPerSec = 0, NetSendBytesPerSec = 0;
  std::string LoggingLevel;
};

struct HostConfig {
  std::string IP;
  std::optional<config::ZCXConfig> ZCXConfig;
  std::string HTTPListen;
};

struct HostObjectMessage {
  HostInfo Host;
  std::vector<feed::CollectorStatus> Collectors;
  HostConfig Config;

  // Fails only on a number without a JSON form.
  absl::StatusOr<std::string> ToJSON() const;
};

}  // namespace qv::inputs::hostobject
