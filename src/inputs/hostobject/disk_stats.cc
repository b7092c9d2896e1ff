/*
 * Measures mounted file systems either directly with statvfs or through a stat command run by
 * nsenter; both ways take their partition list from ReadPartitions. FilterUsage works on the
 * DiskStats interface alone: it lists the partitions once, measures each mount point, and only
 * then strips the host root from what it reports. A failed list fails the whole call, while a
 * failed measurement costs just that partition.
 */
#include "inputs/hostobject/disk_stats.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "base/logger.h"
#include "base/strview.h"

namespace qv::inputs::hostobject {
namespace {

// Taken per call: a Logger keeps the output it was made with, and the root
// logger is set after package start.
std::shared_ptr<base::Logger> DiskLog() { return base::SLogger("pcommon"); }

// Undoes the \NNN octal escapes the kernel writes for blanks in mount fields.
std::string UnescapeMountField(std::string_view s) {
  // The text "with\040blank" becomes "with blank", as 0 * 64 + 4 * 8 + 0 = 32 is the code of a
  // blank.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit ends at 3 because \377 is 255, the largest byte. An escape cut off by the
    // end of the text, or one with other digits, is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      // With the loop's own step this passes all four characters, and the decoded one is not
      // looked at again: \134040 yields a backslash followed by 040, not a blank.
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Empty pieces are kept, unlike in SplitFields, and an empty text gives one empty piece, so the
// result has at least one element. The pieces point into the caller's text and must not outlive
// it.
std::vector<std::string_view> SplitAt(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s = s.substr(at + 1);
  }
}

}  // namespace

std::string DescribePartition(const PartitionStat& p) {
  return absl::StrFormat("PartitionStat{Device:%s, Mountpoint:%s, Fstype:%s, Opts:%s}",
                         base::Quote(p.Device), base::Quote(p.Mountpoint), base::Quote(p.Fstype),
                         base::Quote(p.Opts));
}

std::string DescribeUsage(const UsageStat& u) {
  return absl::StrFormat(
      "UsageStat{Path:%s, Fstype:%s, Total:%d, Free:%d, Used:%d, UsedPercent:%s, InodesTotal:%d, "
      "InodesUsed:%d, InodesFree:%d, InodesUsedPercent:%s}",
      base::Quote(u.Path), base::Quote(u.Fstype), u.Total, u.Free, u.Used,
      base::FormatFloat(u.UsedPercent, 'g', -1, 64), u.InodesTotal, u.InodesUsed, u.InodesFree,
      base::FormatFloat(u.InodesUsedPercent, 'g', -1, 64));
}

absl::StatusOr<std::vector<PartitionStat>> ReadPartitions(const HostPaths& paths) {
  std::string path = paths.Proc("self/mounts");
  auto text = ReadWholeFile(path);
  if (!text) return absl::NotFoundError(absl::StrFormat("open %s: cannot read file", path));
  std::vector<PartitionStat> out;
  for (std::string_view line : SplitAt(*text, '\n')) {
    // The split has to come before the unescaping: a blank inside a mount point is still written
    // \040 here, so it cannot break the field in two.
    std::vector<std::string_view> f = SplitAt(TrimSpace(line), ' ');
    if (f.size() < 4) continue;  // blank or truncated line
    // The fields are device, mount point, type and options; what follows them on the line is
    // ignored. The options are copied with their escapes left in.
    out.push_back({UnescapeMountField(f[0]), UnescapeMountField(f[1]), UnescapeMountField(f[2]),
                   std::string(f[3])});
  }
  return out;
}

absl::StatusOr<std::vector<PartitionStat>> DiskStatsImpl::Partitions() {
  return ReadPartitions(paths_);
}

absl::StatusOr<UsageStat> DiskStatsImpl::Usage(const std::string& path,
                                               const std::string& host_root) {
  std::string at = path;
  // With host root "/rootfs", "/data" is measured at "/rootfs/data", while "/rootfs/data" is taken
  // as it is. relative_path() drops the leading slash, since joining an absolute path would
  // replace the host root instead of extending it.
  if (!host_root.empty() && !path.starts_with(host_root)) {
    at = (std::filesystem::path(host_root) / std::filesystem::path(path).relative_path())
             .lexically_normal()
             .string();
    // Joining "/" leaves "/rootfs/", which is cut to "/rootfs". The size test keeps a lone "/"
    // from becoming an empty path.
    if (at.size() > 1 && at.back() == '/') at.pop_back();
  }
  struct statvfs st;
  if (::statvfs(at.c_str(), &st) != 0) {
    return absl::UnavailableError(absl::StrFormat("statvfs %s: %s", at, std::strerror(errno)));
  }
  UsageStat u;
  u.Path = at;
  // statvfs counts its blocks in units of f_frsize; f_bsize steps in where that is reported as 0.
  uint64_t frsize = st.f_frsize ? st.f_frsize : st.f_bsize;
  u.Total = st.f_blocks * frsize;
  // f_bavail leaves out the blocks reserved for root, while Used is taken from f_bfree, so Used +
  // Free may be less than Total. With 100 blocks, 20 free and 15 available, 80 are used and the
  // percentage is 80 / 95, about 84.2.
  u.Free = st.f_bavail * frsize;
  u.Used = (st.f_blocks - st.f_bfree) * frsize;
  // File systems without blocks, as many virtual ones are, would divide 0 by 0 here; they keep 0
  // percent.
  if (u.Used + u.Free > 0) {
    u.UsedPercent = static_cast<double>(u.Used) / static_cast<double>(u.Used + u.Free) * 100;
  }
  u.InodesTotal = st.f_files;
  u.InodesFree = st.f_ffree;
  // The counts are unsigned, so more free inodes than inodes would wrap to a huge number; that
  // case gives 0.
  u.InodesUsed = st.f_files >= st.f_ffree ? st.f_files - st.f_ffree : 0;
  if (u.InodesTotal > 0) {
    u.InodesUsedPercent =
        static_cast<double>(u.InodesUsed) / static_cast<double>(u.InodesTotal) * 100;
  }
  return u;
}

absl::StatusOr<std::vector<PartitionStat>> NSEnterDiskstatsImpl::Partitions() {
  return ReadPartitions(paths_);
}

absl::StatusOr<UsageStat> NSEnterDiskstatsImpl::Usage(const std::string& path,
                                                      const std::string& /*host_root*/) {
  // Checked before the runner is touched, so no command is started outside container mode.
  if (!container_mode_) {
    return absl::UnimplementedError(
        absl::StrFormat("nsenter not implemented under %s", base::Quote("linux")));
  }
  // The order of the format fields must match the slots that ParseStatF fills by position.
  service::CommandResult r = runner_->Run(
      "nsenter", true,
      {"--target", "1", "--mount", "--", "stat", "-c", "%s %b %f %c %d", "-f", path});
  if (!r.error.ok()) {
    std::string text =
        absl::StrFormat("failed to run nsenter command for '%s': %s", path, r.error.message());
    // The stderr part is added only when something is left after trimming, so a silent failure
    // does not end in an empty "stderr: ".
    if (std::string_view err = TrimSpace(r.error_output); !err.empty()) {
      absl::StrAppend(&text, ", stderr: ", base::ToAbsl(err));
    }
    return absl::UnavailableError(text);
  }
  return ParseStatF(r.output);
}

// Takes the numbers by position. For "4096 100 25 10 4" Total is 409600, Free 102400 and Used
// 307200, which is 75 percent, and 6 of 10 inodes are used, which is 60 percent.
absl::StatusOr<UsageStat> ParseStatF(std::string_view text) {
  uint64_t values[5] = {0, 0, 0, 0, 0};  // block size, blocks, free blocks, inodes, free inodes
  for (std::string_view raw : SplitAt(text, '\n')) {
    std::string_view line = TrimSpace(raw);
    if (line.empty()) continue;
    std::vector<std::string_view> parts = SplitAt(line, ' ');
    // The position starts again at 0 on each line, so a later line with numbers overwrites those
    // of an earlier one.
    for (size_t i = 0; i < parts.size(); ++i) {
      auto v = gotext::ParseUint(parts[i]);
      if (!v.ok()) {
        DiskLog()->Warnf("skil elem(at #%d): %s: %s, ignored", i, std::string(parts[i]),
                         std::string(v.status().message()));
        // A piece that is no number still uses up its position: its slot is left alone and the
        // numbers after it do not shift.
        continue;
      }
      // Numbers after the fifth are parsed but dropped.
      if (i < 5) values[i] = *v;
    }
  }
  const auto [bsize, blocks, bfree, files, ffree] = values;
  // Covers empty output as well as an unreadable first number; with a block size of 0 all byte
  // counts would come out as 0 and look like a real result.
  if (bsize == 0) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "failed to parse block size from stat -f output: %s", std::string(text)));
  }
  UsageStat u;
  u.Total = bsize * blocks;
  u.Free = bsize * bfree;
  u.Used = bsize * (blocks - bfree);
  // Free holds all free blocks here, so Used + Free equals Total and dividing by Total gives the
  // ratio that UsedPercent stands for.
  u.UsedPercent = u.Total == 0 ? 0 : static_cast<double>(u.Used) / static_cast<double>(u.Total) * 100;
  u.InodesTotal = files;
  u.InodesFree = ffree;
  u.InodesUsed = files - ffree;
  if (u.InodesTotal != 0 && u.InodesUsed != 0) {
    u.InodesUsedPercent =
        static_cast<double>(u.InodesUsed) * 100 / static_cast<double>(u.InodesTotal);
  }
  return u;
}

PartitionStat& TrimPartitionHostPath(const std::string& host_root, PartitionStat& part) {
  if (host_root.empty()) return part;
  // Equality is tested first because erasing the prefix from a text equal to it would leave an
  // empty string instead of "/". The record is changed in place and the same reference returned.
  for (std::string* field : {&part.Device, &part.Mountpoint}) {
    if (*field == host_root) *field = "/";
    else if (field->starts_with(host_root)) field->erase(0, host_root.size());
  }
  return part;
}

absl::StatusOr<std::vector<FilesystemStats>> FilterUsage(DiskStats& stats,
                                                         const std::string& host_root) {
  auto parts = stats.Partitions();
  if (!parts.ok()) {
    // Keeps the status code, so callers can still tell the kinds of failure apart, and only puts
    // the failed step in front of the message.
    return absl::Status(parts.status().code(),
                        absl::StrFormat("Partitions(): %s", parts.status().message()));
  }
  std::vector<FilesystemStats> out;
  auto log = DiskLog();
  for (PartitionStat& part : *parts) {
    // The mount point must still be untrimmed here: "/rootfs/data" is where this process finds the
    // file system, and "/data" is only the name it is reported under.
    auto usage = stats.Usage(part.Mountpoint, host_root);
    if (!usage.ok()) {
      log->Warnf("Usage on partition %s: %s, ignored", DescribePartition(part),
                       std::string(usage.status().message()));
      continue;
    }
    TrimPartitionHostPath(host_root, part);
    // Replaces the path that was measured with the trimmed one; ParseStatF sets no path at all, so
    // this also fills it in for the nsenter way.
    usage->Path = part.Mountpoint;
    // Has to stay ahead of the push_back, which moves both records and leaves nothing dependable
    // to print.
    log->Debugf("add partition %s, usage: %s", DescribePartition(part),
                      DescribeUsage(*usage));
    out.push_back({std::move(*usage), std::move(part)});
  }
  return out;
}

}  // namespace qv::inputs::hostobject
