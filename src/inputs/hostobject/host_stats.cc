/*
 * Readers for the host's identity, processors, memory, load and I/O counters. Most follow one
 * path: ReadOrFail loads a proc file, ForEachLine walks it, SplitKeyValue or SplitFields cuts the
 * line, and ParseNumber converts the pieces. A missing main file is an error, while a line that
 * does not fit is usually skipped. CPUBusyMeter is the one part with state: it keeps the last CPU
 * reading and turns the distance to the next one into a percentage.
 */
#include "inputs/hostobject/host_stats.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <charconv>
#include <cmath>
#include <type_traits>
#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace qv::inputs::hostobject {
namespace {

absl::StatusOr<std::string> ReadOrFail(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return absl::NotFoundError(absl::StrFormat("open %s: cannot read file", path));
  return *std::move(text);
}

// Calls visit(line) for every line of text.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  // A line feed at the end of the text does not produce an extra empty line, but empty lines in
  // between are visited.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    visit(text.substr(0, nl));
    if (nl == std::string_view::npos) return;
    text = text.substr(nl + 1);
  }
}

// Whole-text numbers only; "nan" and "inf" are refused, as they have no JSON form.
template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  // Parsing goes into a local so that `out` is written only on success; callers that ignore the
  // result rely on keeping their default.
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v)) return false;
  }
  out = v;
  return true;
}

// "key<sep>value" split once; the two sides trimmed.
bool SplitKeyValue(std::string_view line, char sep, std::string_view& key, std::string_view& value) {
  // Only the first separator counts: "A=b=c" gives the value "b=c". Both sides are views into
  // `line`, and without a separator they are left untouched.
  size_t at = line.find(sep);
  if (at == std::string_view::npos) return false;
  key = TrimSpace(line.substr(0, at));
  value = TrimSpace(line.substr(at + 1));
  return true;
}

std::string Unquote(std::string_view v) {
  // The length test keeps a lone quote character from matching itself as a pair. Quotes that do
  // not match stay, and escapes inside are not undone.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

}  // namespace

absl::StatusOr<HostInfoStat> ReadHostInfo(const HostPaths& paths) {
  HostInfoStat info;
  info.OS = "linux";
  // This is the one file the call cannot do without; the release files below are optional and
  // leave their fields empty or filled from uname.
  auto stat = ReadOrFail(paths.Proc("stat"));
  if (!stat.ok()) return stat.status();
  ForEachLine(*stat, [&](std::string_view line) {
    std::vector<std::string_view> f = SplitFields(line);
    if (f.size() == 2 && f[0] == "btime") ParseNumber(f[1], info.BootTime);
  });
  if (auto release = ReadWholeFile(paths.Root("etc/os-release"))) {
    std::string id_like;
    ForEachLine(*release, [&](std::string_view line) {
      std::string_view key, value;
      if (!SplitKeyValue(line, '=', key, value)) return;
      if (key == "ID") info.Platform = Unquote(value);
      else if (key == "ID_LIKE") id_like = Unquote(value);
      else if (key == "VERSION_ID") info.PlatformVersion = Unquote(value);
    });
    // Worked out after the loop because ID may come after ID_LIKE in the file. "rhel fedora" gives
    // rhel; without ID_LIKE the family is the platform.
    std::vector<std::string_view> like = SplitFields(id_like);
    info.PlatformFamily = like.empty() ? info.Platform : std::string(like.front());
  }
  struct utsname uts;
  bool have_uts = ::uname(&uts) == 0;
  // The proc file goes ahead of uname so that a HostPaths pointing at another tree reports that
  // tree's kernel. The architecture has no such file here and comes from the running system.
  if (auto osrelease = ReadWholeFile(paths.Proc("sys/kernel/osrelease"))) {
    info.KernelVersion = std::string(TrimSpace(*osrelease));
  } else if (have_uts) {
    info.KernelVersion = uts.release;
  }
  if (have_uts) info.KernelArch = uts.machine;
  return info;
}

absl::StatusOr<std::vector<CPUInfoStat>> ReadCPUInfo(const HostPaths& paths) {
  auto text = ReadOrFail(paths.Proc("cpuinfo"));
  if (!text.ok()) return text.status();
  std::vector<CPUInfoStat> cpus;
  ForEachLine(*text, [&](std::string_view line) {
    std::string_view key, value;
    if (!SplitKeyValue(line, ':', key, value)) return;
    if (key == "processor") {
      cpus.emplace_back();
      return;
    }
    // Lines ahead of the first processor line belong to no CPU, and back() on an empty vector
    // would be undefined.
    if (cpus.empty()) return;
    // Fetched anew for each line, since emplace_back may move the records and leave an older
    // reference dangling.
    CPUInfoStat& cpu = cpus.back();
    if (key == "vendor_id") cpu.VendorID = value;
    else if (key == "model name") cpu.ModelName = value;
    else if (key == "cpu cores") ParseNumber(value, cpu.Cores);
    else if (key == "cpu MHz") ParseNumber(value, cpu.Mhz);
    else if (key == "cache size") {  // "512 KB"
      std::vector<std::string_view> f = SplitFields(value);
      if (!f.empty()) ParseNumber(f[0], cpu.CacheSize);
    }
    else if (key == "flags" || key == "Features") {
      // x86 kernels name this line "flags", ARM kernels "Features".
      for (std::string_view flag : SplitFields(value)) cpu.Flags.emplace_back(flag);
    }
  });
  // A caller that gets a list can count on at least one entry.
  if (cpus.empty()) return absl::NotFoundError("no processor in " + paths.Proc("cpuinfo"));
  return cpus;
}

absl::StatusOr<CPUTimes> ReadCPUTimes(const HostPaths& paths) {
  auto text = ReadOrFail(paths.Proc("stat"));
  if (!text.ok()) return text.status();
  // The first line holds the sum over all CPUs; the cpu0, cpu1 lines after it are not read. At
  // least user, nice, system and idle must be present.
  std::string_view first = std::string_view(*text).substr(0, text->find('\n'));
  std::vector<std::string_view> f = SplitFields(first);
  if (f.size() < 5 || f[0] != "cpu") {
    return absl::InvalidArgumentError("no cpu line in " + paths.Proc("stat"));
  }
  // user nice system idle iowait irq softirq steal guest guest_nice
  uint64_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Columns a kernel does not write stay 0. Guest time, columns 9 and 10, is left out because the
  // kernel already counts it in user and nice, and adding it would count it twice.
  for (size_t i = 1; i < f.size() && i <= 8; ++i) {
    if (!ParseNumber(f[i], v[i - 1])) {
      return absl::InvalidArgumentError("invalid cpu line in " + paths.Proc("stat"));
    }
  }
  CPUTimes t;
  // Indexes 3 and 4, idle and iowait, count as not busy and enter only the total.
  t.Busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
  t.Total = t.Busy + v[3] + v[4];
  return t;
}

CPUBusyMeter::CPUBusyMeter(HostPaths paths) : paths_(std::move(paths)) {
  // A failed first reading is replaced by a default one, as a constructor has no status to return.
  last_ = ReadCPUTimes(paths_).value_or(CPUTimes{});
}

absl::StatusOr<double> CPUBusyMeter::Percent() {
  auto now = ReadCPUTimes(paths_);
  if (!now.ok()) return now.status();
  CPUTimes prev = last_;
  // Moved forward only after a successful read, so a failed call leaves the old starting point. It
  // also moves when 0 is returned below, so each interval starts at the latest good reading.
  last_ = *now;
  // Two calls within one tick see the same total, which would divide by zero, and counters that
  // went backwards would wrap in the unsigned subtraction.
  if (now->Total <= prev.Total || now->Busy < prev.Busy) return 0.0;
  double busy = static_cast<double>(now->Busy - prev.Busy);
  double total = static_cast<double>(now->Total - prev.Total);
  // From busy 100 and total 1000 to 130 and 1100 is 30 percent. The cap is for an idle or iowait
  // count that shrank, which lets busy grow by more than the total.
  return busy > total ? 100.0 : busy / total * 100;
}

absl::StatusOr<double> ReadLoad5(const HostPaths& paths) {
  auto text = ReadOrFail(paths.Proc("loadavg"));
  if (!text.ok()) return text.status();
  std::vector<std::string_view> f = SplitFields(*text);
  double load5 = 0;
  // The second field is the five-minute average, so "0.50 0.58 0.60" gives 0.58.
  if (f.size() < 2 || !ParseNumber(f[1], load5)) {
    return absl::InvalidArgumentError("invalid load averages in " + paths.Proc("loadavg"));
  }
  return load5;
}

absl::StatusOr<MemoryStat> ReadMemory(const HostPaths& paths) {
  auto text = ReadOrFail(paths.Proc("meminfo"));
  if (!text.ok()) return text.status();
  uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0, swap = 0;
  // The flags tell a line that is missing from one that holds 0.
  bool have_total = false, have_available = false;
  ForEachLine(*text, [&](std::string_view line) {
    std::string_view key, value;
    if (!SplitKeyValue(line, ':', key, value)) return;
    std::vector<std::string_view> f = SplitFields(value);
    uint64_t kb = 0;
    if (f.empty() || !ParseNumber(f[0], kb)) return;
    if (key == "MemTotal") total = kb, have_total = true;
    else if (key == "MemAvailable") available = kb, have_available = true;
    else if (key == "MemFree") free = kb;
    else if (key == "Buffers") buffers = kb;
    else if (key == "Cached") cached = kb;
    else if (key == "SwapTotal") swap = kb;
  });
  if (!have_total) return absl::InvalidArgumentError("no MemTotal in " + paths.Proc("meminfo"));
  // Kernels before 3.14 have no MemAvailable: free, buffers and page cache
  // stand in for it.
  if (!have_available) available = free + buffers + cached;
  MemoryStat m;
  m.Total = total * 1024;
  m.SwapTotal = swap * 1024;
  // More available than total would wrap the subtraction, so the percentage then keeps its
  // default. With 16384000 in total and 8192000 available it is 50.
  if (total > 0 && available <= total) {
    m.UsedPercent = static_cast<double>(total - available) / static_cast<double>(total) * 100;
  }
  return m;
}

absl::StatusOr<std::vector<IOCounter>> ReadDiskIO(const HostPaths& paths) {
  auto text = ReadOrFail(paths.Proc("diskstats"));
  if (!text.ok()) return text.status();
  struct stat st;
  // sys/block has an entry for each whole disk, while partitions sit beneath their disk. If the
  // directory itself is missing the filter is off, as it would otherwise drop every device.
  bool whole_disks_known = ::stat(paths.Sys("block").c_str(), &st) == 0;
  std::vector<IOCounter> out;
  ForEachLine(*text, [&](std::string_view line) {
    // major minor name reads merged sectors_read ms writes merged sectors_written ...
    std::vector<std::string_view> f = SplitFields(line);
    uint64_t read = 0, written = 0;
    if (f.size() < 10 || !ParseNumber(f[5], read) || !ParseNumber(f[9], written)) return;
    std::string name(f[2]);
    if (whole_disks_known && ::stat(paths.Sys("block/" + name).c_str(), &st) != 0) return;
    // diskstats counts in sectors of 512 bytes whatever the device's own sector size, so the
    // factor is fixed.
    out.push_back({std::move(name), read * 512, written * 512});
  });
  return out;
}

absl::StatusOr<std::vector<IOCounter>> ReadNetIO(const HostPaths& paths) {
  auto text = ReadOrFail(paths.Proc("net/dev"));
  if (!text.ok()) return text.status();
  std::vector<IOCounter> out;
  ForEachLine(*text, [&](std::string_view line) {
    std::string_view name, counters;
    if (!SplitKeyValue(line, ':', name, counters)) return;  // the two header lines
    // 8 receive columns (bytes first), then 8 send columns (bytes first).
    std::vector<std::string_view> f = SplitFields(counters);
    IOCounter c{std::string(name)};
    // Index 8 is the first send column. A line that fails is dropped whole, so no interface is
    // reported with just one of its two counters.
    if (f.size() < 16 || !ParseNumber(f[0], c.Read) || !ParseNumber(f[8], c.Written)) return;
    out.push_back(std::move(c));
  });
  return out;
}

}  // namespace qv::inputs::hostobject
