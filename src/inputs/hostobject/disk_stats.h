#pragma once
// Mounted file systems and their usage behind the DiskStats contract.
//
// DiskStatsImpl lists the mount table (proc/self/mounts, virtual file systems
// included) and measures usage with statvfs(3). NSEnterDiskstatsImpl, for an
// agent in a container, measures usage in the mount namespace of process 1
// through `nsenter --target 1 --mount -- stat -f`; it works in container
// mode only. FilterUsage pairs every partition with its usage and strips the
// host root the host's file systems are mounted under.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "inputs/hostobject/host_paths.h"
#include "service/runner.h"

namespace qv::inputs::hostobject {

struct PartitionStat {
  std::string Device;
  std::string Mountpoint;
  std::string Fstype;
  std::string Opts;
};

struct UsageStat {
  std::string Path;
  std::string Fstype;
  uint64_t Total = 0;  // bytes
  uint64_t Free = 0;   // bytes available to unprivileged users
  uint64_t Used = 0;   // bytes
  double UsedPercent = 0;  // Used / (Used + Free), as df counts it
  uint64_t InodesTotal = 0;
  uint64_t InodesUsed = 0;
  uint64_t InodesFree = 0;
  double InodesUsedPercent = 0;
};

// "%+#v"-like text of the records, for log lines.
std::string DescribePartition(const PartitionStat& p);
std::string DescribeUsage(const UsageStat& u);

class DiskStats {
 public:
  virtual ~DiskStats() = default;
  virtual absl::StatusOr<std::vector<PartitionStat>> Partitions() = 0;
  virtual absl::StatusOr<UsageStat> Usage(const std::string& path, const std::string& host_root) = 0;
};

// The mount table of `paths` (proc/self/mounts), octal escapes undone.
absl::StatusOr<std::vector<PartitionStat>> ReadPartitions(const HostPaths& paths);

class DiskStatsImpl : public DiskStats {
 public:
  explicit DiskStatsImpl(HostPaths paths = {}) : paths_(std::move(paths)) {}
  absl::StatusOr<std::vector<PartitionStat>> Partitions() override;
  // With a host root, a path outside it is measured at host root + path.
  absl::StatusOr<UsageStat> Usage(const std::string& path, const std::string& host_root) override;

 private:
  HostPaths paths_;
};

class NSEnterDiskstatsImpl : public DiskStats {
 public:
  // `runner` runs nsenter; it must outlive this object.
  NSEnterDiskstatsImpl(service::CommandRunner* runner, bool container_mode, HostPaths paths = {})
      : runner_(runner), container_mode_(container_mode), paths_(std::move(paths)) {}
  absl::StatusOr<std::vector<PartitionStat>> Partitions() override;
  // The host root is not used: the path is measured as process 1 sees it.
  absl::StatusOr<UsageStat> Usage(const std::string& path, const std::string& host_root) override;

 private:
  service::CommandRunner* runner_;
  bool container_mode_;
  HostPaths paths_;
};

// Usage from the output of `stat -f -c "%s %b %f %c %d"` (block size, total
// blocks, free blocks, total inodes, free inodes); fails without a block size.
absl::StatusOr<UsageStat> ParseStatF(std::string_view text);

struct FilesystemStats {
  UsageStat Usage;
  PartitionStat Part;
};

// Strips `host_root` from the device and mount point by characters: a text
// equal to it becomes "/", a text beginning with it loses that prefix.
PartitionStat& TrimPartitionHostPath(const std::string& host_root, PartitionStat& part);

// Every partition whose usage can be read, in the mount table's order; a
// partition whose usage fails is left out with a warning.
absl::StatusOr<std::vector<FilesystemStats>> FilterUsage(DiskStats& stats,
                                                         const std::string& host_root);

}  // namespace qv::inputs::hostobject
