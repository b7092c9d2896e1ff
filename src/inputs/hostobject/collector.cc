/*
 * Fills a host-object message in one fixed sequence of readings, taken from files under the
 * configured paths and from replaceable sources. The self-metrics are gathered once per message,
 * and that snapshot serves both the collector statistics and the election state. The interface
 * records kept for the message also decide which network counters are summed, so they must be
 * ready before the rates are updated. Previous IO totals live in the collector, so rates need the
 * same object across calls, while the last collector statistics live in a process-wide list behind
 * a mutex.
 */
#include "inputs/hostobject/collector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "absl/status/status.h"
#include "absl/strings/str_join.h"
#include "base/host_info.h"
#include "base/logger.h"
#include "feed/stats.h"
#include "inputs/hostobject/conntrack.h"
#include "inputs/hostobject/filefd.h"
#include "inputs/hostobject/text_sniff.h"
#include "metrics.pb.h"
#include "metrics/election.h"

namespace qv::inputs::hostobject {
namespace {

// The limit is inclusive: a file of 4096 bytes is reported, one of 4097 is skipped.
constexpr int64_t kMaxConfigFileSize = 4096;  // bytes

std::shared_ptr<base::Logger> HostLog() { return base::SLogger("hostobject"); }

// Shared by every collector in the process, so `list` is read and written only with `mu` held,
// even though a single collector belongs to one task.
struct KeptCollectorStats {
  std::mutex mu;
  std::vector<feed::CollectorStatus> list;
};
KeptCollectorStats& Kept() {
  static KeptCollectorStats kept;
  return kept;
}

// Sizes are compared first because this form of std::equal would otherwise read past a shorter
// `b`. The casts matter too: std::tolower is undefined for negative char values, which bytes above
// 127 can be.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Msg(const absl::Status& s) { return std::string(s.message()); }

// Fills only the sources the caller left empty, so a test can replace one and keep the others
// live. The interfaces lambda holds its own copy of `paths` and so does not depend on the lifetime
// of the argument.
HostSources WithDefaults(HostSources s, const HostPaths& paths) {
  if (!s.gather) s.gather = [](std::vector<metrics::MetricFamily>* out) { return metrics::Gather(out); };
  if (!s.interfaces) s.interfaces = [paths] { return ListInterfaces(paths); };
  if (!s.local_ip) s.local_ip = [] { return base::LocalIP().value_or(""); };
  if (!s.now) s.now = [] { return absl::Now(); };
  return s;
}

std::optional<HostMetaInfo> GetHostMeta(const HostPaths& paths, const std::string& host_name) {
  auto info = ReadHostInfo(paths);
  if (!info.ok()) {
    HostLog()->Errorf("fail to get host info, %s", Msg(info.status()));
    HostLog()->Warnf("getHostMeta failed: %s, ignored", Msg(info.status()));
    return std::nullopt;
  }
  // Fields are set by position, so this order must follow the declaration of HostMetaInfo;
  // swapping two strings would still compile.
  return HostMetaInfo{host_name,           info->BootTime,        info->OS,
                      info->Platform,      info->PlatformFamily,  info->PlatformVersion,
                      info->KernelVersion, info->KernelArch};
}

std::vector<CPUInfo> GetCPUInfo(const HostPaths& paths) {
  auto cpus = ReadCPUInfo(paths);
  if (!cpus.ok()) {
    HostLog()->Warnf("fail to get cpu info, %s", Msg(cpus.status()));
    return {};
  }
  std::vector<CPUInfo> out;
  out.reserve(cpus->size());
  for (const CPUInfoStat& c : *cpus) {
    // The flags become one comma-separated string, unlike the interface flags, which stay a list.
    out.push_back({c.VendorID, c.ModelName, c.Cores, c.Mhz, c.CacheSize, absl::StrJoin(c.Flags, ",")});
  }
  return out;
}

std::optional<MemInfo> GetMemInfo(const HostPaths& paths) {
  auto mem = ReadMemory(paths);
  if (!mem.ok()) {
    HostLog()->Errorf("fail to get memory toal, %s", Msg(mem.status()));
    HostLog()->Warnf("getMemInfo failed: %s, ignored", Msg(mem.status()));
    return std::nullopt;
  }
  return MemInfo{mem->Total, mem->SwapTotal, mem->UsedPercent};
}

}  // namespace

void ResetKeptCollectorStatsForTest() {
  std::lock_guard lock(Kept().mu);
  Kept().list.clear();
}

// Members are initialised in the order the class declares them. settings_ comes first, so the
// later initialisers can read settings_.paths; the parameter has been moved from by then and must
// not be used.
HostObjectCollector::HostObjectCollector(HostObjectSettings settings,
                                         std::unique_ptr<DiskStats> disk_stats,
                                         HostSources sources)
    : settings_(std::move(settings)),
      disk_stats_(disk_stats ? std::move(disk_stats)
                             : std::make_unique<DiskStatsImpl>(settings_.paths)),
      sources_(WithDefaults(std::move(sources), settings_.paths)),
      cpu_meter_(settings_.paths) {}

// The steps may not be reordered freely: host.Net has to be set before UpdateNetIORate, and both
// rate updates must run before the rates are copied into the message. The only error return is
// inside the collector statistics block; the other readings fall back and go on.
absl::StatusOr<HostObjectMessage> HostObjectCollector::GetHostObjectMessage() {
  auto log = HostLog();
  HostObjectMessage msg;
  std::vector<metrics::MetricFamily> families;
  // A failed gather does not end the call: whatever is in `families` is used, and the kept
  // statistics can still fill the gap.
  if (absl::Status s = sources_.gather(&families); !s.ok()) {
    log->Warnf("gather self-metrics: %s", Msg(s));
  }
  // Skipping the block also skips its error return, so with this setting a message is produced
  // before any input has fed data.
  if (!settings_.omit_collector_stats) {
    std::vector<feed::CollectorStatus> stats =
        feed::FeedMetrics(families, settings_.ignore_inputs_errors_before, sources_.now());
    // The lock covers the replacement, the check and the copy, so another collector cannot change
    // the list between them. The new list goes in before the check, which lets the first non-empty
    // reading succeed at once.
    std::lock_guard lock(Kept().mu);
    if (!stats.empty()) Kept().list = std::move(stats);
    if (Kept().list.empty()) return absl::NotFoundError("collector stats missing");
    msg.Collectors = Kept().list;
  }

  msg.Config = {sources_.local_ip(), settings_.zcx_config, settings_.http_listen};
  HostInfo& host = msg.Host;
  if (auto fd = GetFileFdInfo(settings_.paths); fd.ok()) {
    host.FileFd = *fd;
  } else {
    log->Warnf("filefdutil.GetFileFdInfo(): %s, ignored", Msg(fd.status()));
  }
  log->Debugf("get host meta...");
  host.Meta = GetHostMeta(settings_.paths, settings_.host_name);
  log->Debugf("get CPU info...");
  host.CPU = GetCPUInfo(settings_.paths);
  log->Debugf("get CPU percent...");
  if (auto busy = cpu_meter_.Percent(); busy.ok()) {
    host.CPUUsage = *busy;
  } else {
    log->Warnf("fail to get cpu percent: %s", Msg(busy.status()));
  }
  log->Debugf("get load5...");
  if (auto load = ReadLoad5(settings_.paths); load.ok()) {
    host.Load5 = *load;
  } else {
    log->Errorf("fail to get load info, %s", Msg(load.status()));
  }
  log->Debugf("get mem info...");
  host.Mem = GetMemInfo(settings_.paths);
  log->Debugf("get net info...");
  if (auto net = GetNetInfo(); net.ok()) {
    host.Net = *std::move(net);
  } else {
    log->Warnf("getNetInfo failed: %s, ignored", Msg(net.status()));
  }
  log->Debugf("get disk info...");
  host.Disk = GetDiskInfo(&host.DiskUsedPercent);
  log->Debugf("get conntrack info...");
  host.Conntrack = CollectConntrack(settings_.paths);
  log->Debugf("get election info...");
  host.Election = election::GetElectionInfo(families);
  // If the interfaces could not be read, host.Net is empty and the totals come out as 0. Once a
  // second has passed the rates are then 0 as well, and the next good reading only sets a new
  // baseline.
  UpdateNetIORate(host.Net);
  UpdateDiskIORate();
  log->Debugf("get config file message...");
  host.ConfigFile = GetConfigFile();
  host.DiskReadBytesPerSec = disk_io_.read_per_sec;
  host.DiskWriteBytesPerSec = disk_io_.written_per_sec;
  host.NetRecvBytesPerSec = net_io_.read_per_sec;
  host.NetSendBytesPerSec = net_io_.written_per_sec;
  host.LoggingLevel = settings_.logging_level;
  return msg;
}

absl::StatusOr<std::vector<NetInfo>> HostObjectCollector::GetNetInfo() {
  auto interfaces = sources_.interfaces();
  if (!interfaces.ok()) {
    HostLog()->Errorf("fail to get interfaces, %s", Msg(interfaces.status()));
    return interfaces.status();
  }
  std::set<std::string> leave_out;
  if (!settings_.enable_net_virtual_interfaces) {
    // When the virtual interfaces cannot be listed, the set stays empty and nothing is left out.
    leave_out = NetVirtualInterfaces(settings_.paths).value_or(std::set<std::string>{});
  }
  return ToNetInfo(*interfaces, leave_out);
}

// Applies the filters in turn and sums only the partitions that pass. The percentage is weighted
// by size: 90 of 300 and 10 of 100 bytes used give 100 / 400, or 25 %, not the 20 % that averaging
// the two partitions would give. The output is set to 0 first so that the early return leaves it
// defined.
std::vector<DiskInfo> HostObjectCollector::GetDiskInfo(double* used_percent) {
  auto log = HostLog();
  *used_percent = 0;
  auto stats = FilterUsage(*disk_stats_, settings_.host_root);
  if (!stats.ok()) {
    log->Errorf("fail to get disk info, %s", Msg(stats.status()));
    log->Warnf("getDiskInfo failed: %s, ignored", Msg(stats.status()));
    return {};
  }
  std::vector<DiskInfo> out;
  double total_sum = 0, used_sum = 0;
  for (FilesystemStats& fs : *stats) {
    // Trimming comes before the filters, so patterns are written for paths as the host sees them:
    // with the root /rootfs, a mount at /rootfs/b is matched and reported as /b.
    PartitionStat& part = TrimPartitionHostPath(settings_.host_root, fs.Part);
    std::string desc = DescribePartition(part);
    if (std::any_of(settings_.exclude_device.begin(), settings_.exclude_device.end(),
                    [&](const std::string& d) { return EqualFoldAscii(d, part.Device); })) {
      log->Debugf("part excluded: %s", desc);
      continue;
    }
    // PartialMatch finds the pattern anywhere in the text, so "tmp" also drops tmpfs; an exact
    // match needs ^ and $.
    if (settings_.ignore_fstypes && re2::RE2::PartialMatch(part.Fstype, *settings_.ignore_fstypes)) {
      log->Debugf("ignore fs type %s on %s", part.Fstype, desc);
      continue;
    }
    if (settings_.ignore_mountpoints &&
        re2::RE2::PartialMatch(part.Mountpoint, *settings_.ignore_mountpoints)) {
      log->Debugf("ignore mount point %s on %s", part.Mountpoint, desc);
      continue;
    }
    const UsageStat& u = fs.Usage;
    if (settings_.ignore_zero_bytes_disk && u.Total == 0) {
      log->Debugf("skip zero partition %s", desc);
      continue;
    }
    out.push_back({part.Device, u.Total, u.Used, u.UsedPercent, u.InodesTotal, u.InodesUsed,
                   u.InodesFree, u.InodesUsedPercent, u.Free, part.Fstype, part.Mountpoint});
    total_sum += static_cast<double>(u.Total);
    used_sum += static_cast<double>(u.Used);
    log->Debugf("get disk %s, total: %f, used: %f", desc, total_sum, used_sum);
  }
  // The total is 0 when every partition was left out or has no size; dividing then would give NaN.
  if (total_sum > 0) *used_percent = used_sum / total_sum * 100;
  return out;
}

// Turns running totals into bytes per second since the previous call. With 1000 bytes read at
// second 10 and 2000 at second 12, the rate is 1000 / 2 = 500. Division is on integers, so
// fractions are dropped.
void HostObjectCollector::UpdateRate(IORate& rate, uint64_t read, uint64_t written) {
  int64_t now = absl::ToUnixSeconds(sources_.now());
  // Two zero totals mean there is no baseline yet. Without this check the first call would report
  // everything counted so far as traffic of one interval.
  if (rate.read != 0 || rate.written != 0) {
    // Two calls within the same whole second, or a clock set back, keep the earlier rates; this
    // also rules out a division by zero.
    if (int64_t elapsed = now - rate.ts; elapsed > 0) {
      // Counters that went down (a device removed, counters reset) give no
      // traffic for this reading rather than a negative rate.
      auto per_sec = [elapsed](uint64_t cur, uint64_t prev) -> int64_t {
        return cur < prev ? 0 : static_cast<int64_t>(cur - prev) / elapsed;
      };
      rate.read_per_sec = per_sec(read, rate.read);
      rate.written_per_sec = per_sec(written, rate.written);
    }
  }
  // Stored on every call, even when no new rate was computed, so the next rate covers only the
  // time since this reading.
  rate.read = read;
  rate.written = written;
  rate.ts = now;
}

void HostObjectCollector::UpdateDiskIORate() {
  auto counters = ReadDiskIO(settings_.paths);
  if (!counters.ok()) {
    HostLog()->Errorf("error getting disk io info: %s", Msg(counters.status()));
    // Returning early leaves totals, time and rates as they were: the message repeats the last
    // rates, and the next good reading averages over the longer gap.
    return;
  }
  uint64_t read = 0, written = 0;
  for (const IOCounter& c : *counters) read += c.Read, written += c.Written;
  UpdateRate(disk_io_, read, written);
}

void HostObjectCollector::UpdateNetIORate(const std::vector<NetInfo>& kept) {
  auto counters = ReadNetIO(settings_.paths);
  if (!counters.ok()) {
    HostLog()->Errorf("error getting net io info: %s", Msg(counters.status()));
    return;
  }
  uint64_t recv = 0, sent = 0;
  for (const IOCounter& c : *counters) {
    // Only interfaces reported in the message count, so traffic on a virtual interface that was
    // left out does not enter the rate.
    if (std::any_of(kept.begin(), kept.end(), [&](const NetInfo& n) { return n.Name == c.Name; })) {
      recv += c.Read, sent += c.Written;
    }
  }
  UpdateRate(net_io_, recv, sent);
}

// Skipped files get no entry, while an empty regular file gets an entry with an empty string.
// Results are keyed by path, so a path configured twice appears once.
std::map<std::string, std::string> HostObjectCollector::GetConfigFile() {
  auto log = HostLog();
  std::map<std::string, std::string> out;
  for (const std::string& path : settings_.config_path) {
    struct stat st;
    // stat looks at the file without opening it, which matters for a named pipe, where opening for
    // reading can block. It follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &st) != 0) {
      log->Warnf("failed to get file info for %s: %s", path, std::strerror(errno));
      continue;
    }
    // Devices and pipes have no size to check and may never end (/dev/zero).
    if (!S_ISREG(st.st_mode)) {
      log->Warnf("failed to read file %s: %s", path, "not a regular file");
      continue;
    }
    if (st.st_size > kMaxConfigFileSize) {
      log->Warnf("file size too large, skip reading: %s", path);
      continue;
    }
    auto content = ReadWholeFile(path, kMaxConfigFileSize);
    if (!content) {
      log->Warnf("failed to read file %s: %s", path, "cannot read file");
      continue;
    }
    if (content->size() > static_cast<size_t>(kMaxConfigFileSize)) {  // grew since its status
      log->Warnf("file size too large, skip reading: %s", path);
      continue;
    }
    // Judged by content, not by file name, and last, because it needs the bytes.
    if (!IsTextFile(*content)) {
      log->Warnf("file is not text file, skip reading: %s", path);
      continue;
    }
    out[path] = *std::move(content);
  }
  return out;
}

}  // namespace qv::inputs::hostobject
