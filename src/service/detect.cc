/*
 * Answers which init system a host runs and whether a person started this process, from files
 * under the host's root and from tools run through its runner. The init-system probes return a
 * plain bool, so an unreadable file or a failing tool counts as no match. IsInteractive combines
 * IsInContainer with BinaryName and passes on an error from the container check.
 */
#include "service/detect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "re2/re2.h"

namespace qv::service {
namespace {

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Trim(std::string s) {
  constexpr std::string_view kBlanks = " \r\n";
  s.erase(0, s.find_first_not_of(kBlanks));
  // For a string of blanks the first erase empties it, and npos + 1 wraps to 0 here.
  s.erase(s.find_last_not_of(kBlanks) + 1);
  return s;
}

constexpr size_t kMaxCgroupLine = 64 * 1024;

}  // namespace

bool IsSystemd(const Host& host) {
  if (IsDir(host.Path("/run/systemd/system"))) return true;
  auto comm = ReadFile(host.Path("/proc/1/comm"));
  return comm.ok() && Trim(*comm) == "systemd";
}

bool IsUpstart(const Host& host) {
  if (PathExists(host.Path("/sbin/upstart-udev-bridge"))) return true;
  std::string initctl = host.Path("/sbin/initctl");
  if (!PathExists(initctl)) return false;
  CommandResult r = host.runner->Run(initctl, true, {"--version"});
  // The text alone is not enough: the command must also succeed.
  return r.error.ok() && absl::StrContains(r.output, "initctl (upstart");
}

bool IsOpenRC(const Host& host) {
  if (host.runner->LookPath("openrc-init")) return true;
  auto inittab = ReadFile(host.Path("/etc/inittab"));
  // In RE2 "." does not match a newline, so the whole pattern must fit on one line.
  static const LazyRE2 kSysinit = {"::sysinit:.*openrc.*sysinit"};
  return inittab.ok() && RE2::PartialMatch(*inittab, *kSysinit);
}

absl::StatusOr<bool> IsInContainer(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    return base::Errorf(absl::StatusCode::kNotFound, "open %s: %s", path, std::strerror(errno));
  }
  std::string line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) {
    if (line.size() > kMaxCgroupLine) {
      return base::Errorf(absl::StatusCode::kOutOfRange, "read %s: token too long", path);
    }
    if (absl::StrContains(line, "docker") || absl::StrContains(line, "lxc")) return true;
  }
  // Reaching the end of the file sets other flags; bad() singles out a read error.
  if (in.bad()) {
    return base::Errorf(absl::StatusCode::kInternal, "read %s: %s", path, std::strerror(errno));
  }
  return false;
}

absl::StatusOr<std::string> BinaryName(const Host& host, int pid) {
  auto stat = ReadFile(host.Path(absl::StrCat("/proc/", pid, "/stat")));
  if (!stat.ok()) return stat.status();
  size_t open = stat->find('(');
  size_t close = open == std::string::npos ? open : stat->find(')', open);
  if (close == std::string::npos) {
    return base::Errorf(absl::StatusCode::kInvalidArgument, "no process name in /proc/%d/stat",
                        pid);
  }
  // For "42 (bash) S 1", open is 3 and close is 8, so 4 characters are taken.
  return stat->substr(open + 1, close - open - 1);
}

absl::StatusOr<bool> IsInteractive(const Host& host) {
  auto container = IsInContainer(host.Path("/proc/1/cgroup"));
  if (!container.ok()) return container.status();
  if (*container) return true;
  int ppid = ::getppid();
  if (ppid == 1) return false;
  auto name = BinaryName(host, ppid);
  // A parent whose name cannot be read counts as interactive.
  return !name.ok() || *name != "systemd";
}

}  // namespace qv::service
