#include "installer/road/offline_extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "base/logger_setup.h"
#include "base/strview.h"
#include "installer/byte_source.h"
#include "installer/extract.h"

namespace qv::installer::road {

using base::ToStd;

std::string TrimFileName(std::string_view name) {
  std::string_view n = ToStd(absl::StripAsciiWhitespace(base::ToAbsl(name)));
  const size_t first = n.find_first_not_of("./");
  if (first == std::string_view::npos) return "";
  const size_t last = n.find_last_not_of("./");
  return std::string(n.substr(first, last - first + 1));
}

namespace {

constexpr std::string_view kJar = "dd-java-agent.jar";

// Copies the jar into <lib>/java; every failure is a warning.
void CopyJar(base::Logger& l, const std::string& name, const std::string& lib_dir) {
  const std::string dir = lib_dir + "/java";
  const std::string dest = absl::StrCat(dir, "/", base::ToAbsl(kJar));
  absl::Status made = base::MkdirAll(dir, 0755);
  ::unlink(dest.c_str());
  const int out = made.ok() ? ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
  if (out < 0) {
    l.Warnf("Create %s failed: %s", dest, made.ok() ? std::strerror(errno) : ToStd(made.message()));
    return;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    l.Warnf("Open %s failed: %s", name, std::strerror(errno));
    ::close(out);
    return;
  }
  char buf[65536];
  bool ok = true;
  while (ok && in) {
    in.read(buf, sizeof buf);
    ok = WriteAll(out, std::string_view(buf, static_cast<size_t>(in.gcount())));
  }
  if (!ok || in.bad()) l.Warnf("Copy %s to %s failed: %s", name, dest, std::strerror(errno));
  ::close(out);
}

}  // namespace

absl::Status OfflineExtract(std::string_view srcs, const OfflineTargets& targets) {
  std::shared_ptr<base::Logger> l = base::SLogger("installer");
  for (absl::string_view raw : absl::StrSplit(base::ToAbsl(srcs), ',')) {
    const std::string name = TrimFileName(ToStd(raw));
    if (absl::EndsWith(name, base::ToAbsl(kJar))) {
      CopyJar(*l, name, targets.apm_lib_dir);
      continue;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return absl::NotFoundError(
          absl::StrCat("Open(", base::Quote(name), "): open ", name, ": ", std::strerror(errno)));
    }
    std::string target = targets.install_dir;
    if (absl::StartsWith(name, "qv_upgrader")) {
      target = targets.upgrader_dir;
    } else if (absl::StartsWith(name, "quorvel-apm-inject-linux-")) {
      target = targets.apm_launcher_dir;
    }
    l->Infof("extract %s to %s...", base::Quote(name), base::Quote(target));
    FdSource source(fd);
    absl::Status s = Extract(&source, target);
    if (!s.ok()) {
      ::close(fd);
      return absl::Status(s.code(), absl::StrCat("download Extract(", base::Quote(name), ", ",
                                                 base::Quote(target), "): ", s.message()));
    }
    if (::close(fd) != 0) l->Warnf("Close: %s, ignored", std::strerror(errno));
  }
  return absl::OkStatus();
}

}  // namespace qv::installer::road
