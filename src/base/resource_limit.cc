/*
 * Keeps the recorded limit and control group behind one mutex and turns them into summary texts,
 * works out the CPU limit in cores and percent, and samples this process through /proc. The
 * setters must run before the summaries have anything to show, and each text is cached when first
 * built. CPU use is a difference between two tick samples, so a meter with its own mutex holds the
 * latest sample. The other /proc statistics are read afresh at each call.
 */
#include "base/resource_limit.h"

#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "absl/strings/str_format.h"

namespace qv::base {
namespace {

struct LimitState {
  std::mutex mu;
  std::optional<ActiveLimit> limit;
  std::optional<Cgroup> cgroup;
  std::string info;     // kept summary of a non-root limit
  std::string cg_text;  // kept description of the control group
};

// Built on first use and never destroyed, so calls made while the program exits still find a live
// mutex.
LimitState& Limits() {
  static LimitState* state = new LimitState();
  return *state;
}

// "Key:   value kB" lines of /proc/self/status.
std::optional<uint64_t> StatusField(const std::string& text, std::string_view key) {
  // The first match counts: "voluntary_ctxt_switches:" also occurs inside the nonvoluntary line,
  // and "write_bytes:" inside cancelled_write_bytes, but the kernel prints the wanted line earlier
  // in both.
  const size_t at = text.find(std::string(key) + ":");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream line(text.substr(at + key.size() + 1));
  uint64_t value = 0;
  std::string unit;
  if (!(line >> value)) return std::nullopt;
  line >> unit;
  return unit == "kB" ? value * 1024 : value;
}

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// utime + stime of this process, in clock ticks.
std::optional<uint64_t> CPUTicks() {
  std::optional<std::string> stat = ReadFile("/proc/self/stat");
  if (!stat) return std::nullopt;
  // The command name before this parenthesis may hold spaces and parentheses of its own, so fields
  // are counted from the last one.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  uint64_t utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

}  // namespace

void ResourceLimitOptions::Setup(int processors) {
  const double n = processors > 0 ? processors : NumCPU();
  if (CPUCores <= 0) CPUCores = 2;
  if (CPUMaxDeprecated > 0) {
    // A setting of 30 on 8 processors gives 2.4 cores; zeroing it afterwards keeps a second run
    // from converting again.
    CPUCores = std::min(CPUMaxDeprecated, 100.0) * n / 100;
    CPUMaxDeprecated = 0;
  }
  if (CPUCores > n) {
    CPUCores = n;
    cpu_max_ = 100;
  } else {
    cpu_max_ = 100 * CPUCores / n;
  }
}

void SetActiveLimit(ActiveLimit limit) {
  std::lock_guard lock(Limits().mu);
  Limits().limit = std::move(limit);
}

void SetActiveCgroup(Cgroup cg) {
  std::lock_guard lock(Limits().mu);
  Limits().cgroup = std::move(cg);
}

std::string Cgroup::String() const {
  return absl::StrFormat("%s|path:%s|mem:%dMB|cpu:%.2f", leading, path, mem_bytes / 1048576, cpu);
}

std::string CgroupInfo() {
  LimitState& s = Limits();
  std::lock_guard lock(s.mu);
  if (!s.cgroup) return "not ready";
  if (!s.cgroup->failure.empty()) return s.cgroup->failure;
  if (s.cg_text.empty()) s.cg_text = s.cgroup->String();
  return s.cg_text;
}

std::string ResourceLimitInfo() {
  LimitState& s = Limits();
  {
    // The lock ends with this block because CgroupInfo takes the same mutex, which is not
    // recursive; holding it across that call would deadlock.
    std::lock_guard lock(s.mu);
    if (!s.limit || !s.limit->options.Enable) return "-";
    if (s.limit->user != "root") {
      if (s.info.empty()) {
        s.info = absl::StrFormat("mem:%dMB|cpu:%.2f|service", s.limit->options.MemMax,
                                 s.limit->options.CPUMax());
      }
      return s.info;
    }
  }
  return CgroupInfo();
}

// Counts the processors this process may run on, which can be fewer than the machine has; the
// result is at least 1, so Setup can divide by it.
int NumCPU() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

struct CPUSample {
  absl::Time at;
  uint64_t ticks = 0;
};

std::optional<CPUSample> SampleCPU() {
  std::optional<uint64_t> ticks = CPUTicks();
  if (!ticks) return std::nullopt;
  return CPUSample{absl::Now(), *ticks};
}

// 50 ticks at 100 per second are 0.5 s of CPU; over 2 s of clock time that is 25. Several busy
// threads can bring it above 100, and a clock set back yields 0.
double PercentBetween(const CPUSample& from, const CPUSample& to) {
  const double wall = absl::ToDoubleSeconds(to.at - from.at);
  if (wall <= 0) return 0.0;
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  return 100 * (static_cast<double>(to.ticks - from.ticks) / hz) / wall;
}

// The latest measurement, shared by every caller.
struct CPUMeter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<CPUSample> last;  // where the latest measurement ended
  double percent = 0;             // its result
  bool first_running = false;     // the first interval is being waited out
};

CPUMeter& Meter() {
  static auto* m = new CPUMeter();
  return *m;
}

}  // namespace

absl::StatusOr<double> MyCPUPercent(absl::Duration interval) {
  CPUMeter& m = Meter();
  std::unique_lock lock(m.mu);
  m.cv.wait(lock, [&] { return !m.first_running; });
  if (interval > absl::ZeroDuration() && m.last && absl::Now() - m.last->at < interval) {
    return m.percent;
  }
  std::optional<CPUSample> now = SampleCPU();
  if (!now) return absl::InternalError("process init failed");
  if (!m.last && interval > absl::ZeroDuration()) {
    // Nothing to measure from yet: this caller waits the interval out, with
    // the lock released, and those that come meanwhile take its result.
    m.first_running = true;
    lock.unlock();
    absl::SleepFor(interval);
    std::optional<CPUSample> end = SampleCPU();
    lock.lock();
    // The flag is cleared before the sample is checked, so a failed reading still releases the
    // waiters; as no sample was kept, one of them can start a first interval itself.
    m.first_running = false;
    m.cv.notify_all();
    if (!end) return absl::InternalError("process init failed");
    m.percent = PercentBetween(*now, *end);
    m.last = end;
    return m.percent;
  }
  // With no earlier sample the result is 0, yet this one is kept as the start for the next call.
  m.percent = m.last ? PercentBetween(*m.last, *now) : 0.0;
  m.last = now;
  return m.percent;
}

std::optional<CtxSwitches> MyCtxSwitch() {
  std::optional<std::string> status = ReadFile("/proc/self/status");
  if (!status) return std::nullopt;
  auto v = StatusField(*status, "voluntary_ctxt_switches");
  auto nv = StatusField(*status, "nonvoluntary_ctxt_switches");
  if (!v || !nv) return std::nullopt;
  return CtxSwitches{static_cast<int64_t>(*v), static_cast<int64_t>(*nv)};
}

std::optional<IOCounters> MyIOCountersStat() {
  std::optional<std::string> io = ReadFile("/proc/self/io");
  if (!io) return std::nullopt;
  auto rc = StatusField(*io, "syscr"), wc = StatusField(*io, "syscw");
  auto rb = StatusField(*io, "read_bytes"), wb = StatusField(*io, "write_bytes");
  if (!rc || !wc || !rb || !wb) return std::nullopt;
  return IOCounters{*rc, *wc, *rb, *wb};
}

std::optional<MemStat> MyMemStat() {
  std::optional<std::string> status = ReadFile("/proc/self/status");
  if (!status) return std::nullopt;
  MemStat m;
  const std::pair<std::string_view, uint64_t*> fields[] = {
      {"VmRSS", &m.rss},   {"VmSize", &m.vms},  {"VmHWM", &m.hwm},
      {"VmData", &m.data}, {"VmStk", &m.stack}, {"VmLck", &m.locked}};
  // One missing field voids the whole record, so a zero never stands for a value that could not be
  // read.
  for (const auto& [key, out] : fields) {
    std::optional<uint64_t> v = StatusField(*status, key);
    if (!v) return std::nullopt;
    *out = *v;
  }
  return m;
}

int MyThreadCount() {
  std::optional<std::string> status = ReadFile("/proc/self/status");
  std::optional<uint64_t> n = status ? StatusField(*status, "Threads") : std::nullopt;
  return n ? static_cast<int>(*n) : 1;
}

}  // namespace qv::base
