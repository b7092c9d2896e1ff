#pragma once
// The host statistics the host object reports, read from the proc and sys
// trees (and uname(2) for the architecture):
//   host information   os-release, proc/sys/kernel/osrelease, proc/stat btime
//   CPU information    proc/cpuinfo, one record per "processor" block
//   CPU busy percent   proc/stat "cpu" line, against the previous reading
//   load, memory       proc/loadavg, proc/meminfo
//   IO counters        proc/diskstats (sectors of 512 bytes), proc/net/dev
// Each reader fails with an error naming the file when it cannot be read or
// holds nothing usable; a line it cannot parse is passed over.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "inputs/hostobject/host_paths.h"

namespace qv::inputs::hostobject {

struct HostInfoStat {
  uint64_t BootTime = 0;  // Unix seconds
  std::string OS;         // "linux"
  std::string Platform, PlatformFamily, PlatformVersion;  // os-release ID, ID_LIKE, VERSION_ID
  std::string KernelVersion, KernelArch;
};
absl::StatusOr<HostInfoStat> ReadHostInfo(const HostPaths& paths = {});

struct CPUInfoStat {
  std::string VendorID;
  std::string ModelName;
  int32_t Cores = 0;
  double Mhz = 0;
  int32_t CacheSize = 0;  // KB
  std::vector<std::string> Flags;
};
absl::StatusOr<std::vector<CPUInfoStat>> ReadCPUInfo(const HostPaths& paths = {});

struct CPUTimes {
  uint64_t Busy = 0;   // user, nice, system, irq, softirq, steal
  uint64_t Total = 0;  // Busy plus idle and iowait; guest time is inside user
};
absl::StatusOr<CPUTimes> ReadCPUTimes(const HostPaths& paths = {});

// The busy percentage of all CPUs since the previous reading. The first
// reading compares with the times taken when the meter was made.
class CPUBusyMeter {
 public:
  explicit CPUBusyMeter(HostPaths paths = {});
  absl::StatusOr<double> Percent();

 private:
  HostPaths paths_;
  CPUTimes last_;
};

absl::StatusOr<double> ReadLoad5(const HostPaths& paths = {});

struct MemoryStat {
  uint64_t Total = 0;      // MemTotal, bytes
  double UsedPercent = 0;  // (MemTotal - MemAvailable) / MemTotal
  uint64_t SwapTotal = 0;  // bytes
};
absl::StatusOr<MemoryStat> ReadMemory(const HostPaths& paths = {});

struct IOCounter {
  std::string Name;
  uint64_t Read = 0;     // disk: bytes read; network: bytes received
  uint64_t Written = 0;  // disk: bytes written; network: bytes sent
};
// Whole disks only when sys/block lists the disks (partitions and their
// disk would count the same bytes twice); every device otherwise.
absl::StatusOr<std::vector<IOCounter>> ReadDiskIO(const HostPaths& paths = {});
absl::StatusOr<std::vector<IOCounter>> ReadNetIO(const HostPaths& paths = {});

}  // namespace qv::inputs::hostobject
