/*
 * Unpacks the local archives named in a comma-separated list and copies any Java tracer jar in the
 * same list. The work runs in two passes: the first trims and sorts the names, opens each archive
 * and checks its digest, and the second copies the jars and then extracts. An archive's open
 * descriptor is carried from the first pass to the second, so the file that was hashed is the file
 * that is unpacked, even if its path is replaced in between. Errors on archives end the run;
 * errors on jars are logged.
 */
#include "installer/road/offline_extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/color_print.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "base/logger_setup.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/byte_source.h"
#include "installer/checksums.h"
#include "installer/extract.h"

namespace qv::installer::road {

using base::ToStd;
namespace cp = base::colorprint;

std::string TrimFileName(std::string_view name) {
  return std::string(absl::StripAsciiWhitespace(base::ToAbsl(name)));
}

namespace {

constexpr std::string_view kJar = "dd-java-agent.jar";

// Copies the jar into <lib>/java; every failure is a warning.
void CopyJar(base::Logger& l, const std::string& name, const std::string& lib_dir) {
  const std::string dir = lib_dir + "/java";
  const std::string dest = absl::StrCat(dir, "/", base::ToAbsl(kJar));
  absl::Status made = base::MkdirAll(dir, 0755);
  ::unlink(dest.c_str());
  // The old name is unlinked just before, so the jar gets a new inode and a process that has the
  // old one open keeps its contents. O_NOFOLLOW makes the open fail if a symlink stands at the
  // name again. When the directory could not be made, -1 stands in for the descriptor and the
  // warning takes its text from that status instead of errno.
  const int out =
      made.ok() ? ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                : -1;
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
    // The last, short read sets the stream's end state but still leaves its bytes in buf, so
    // gcount and not the stream state says how much to write. A jar of 100000 bytes goes out as
    // 65536 and then 34464.
    in.read(buf, sizeof buf);
    ok = WriteAll(out, std::string_view(buf, static_cast<size_t>(in.gcount())));
  }
  // Reaching the end sets the fail bit as well, so only bad() tells a read error from a normal
  // finish.
  if (!ok || in.bad()) l.Warnf("Copy %s to %s failed: %s", name, dest, std::strerror(errno));
  ::close(out);
}

}  // namespace

namespace {

// One local archive, opened and verified before any is unpacked.
struct LocalArchive {
  std::string path, target;
  // Owned by this object: the destructor closes it on every early return. The archives are held
  // through unique_ptr because a copied LocalArchive would close the same descriptor twice.
  int fd = -1;
  ~LocalArchive() {
    if (fd >= 0) ::close(fd);
  }
};

// Checks the archive against a SHA256SUMS in its own directory when there
// is one; without it the archive is used unverified, with a warning.
absl::Status VerifyLocal(base::Logger& l, int fd, const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent path, so "data.tar.gz" looks for "./SHA256SUMS" and
  // "/tmp/data.tar.gz" for "/tmp/SHA256SUMS".
  const std::string sums_path = (dir.empty() ? std::string(".") : dir) + "/SHA256SUMS";
  std::ifstream in(sums_path, std::ios::binary);
  if (!in) {
    cp::Warnf("No SHA256SUMS beside %s: it is not verified\n", path);
    l.Warnf("no SHA256SUMS beside %s: it is not verified", path);
    return absl::OkStatus();
  }
  std::stringstream text;
  text << in.rdbuf();
  absl::StatusOr<Checksums> sums = Checksums::Parse(text.str());
  if (!sums.ok()) return base::Wrap(sums_path, sums.status());
  Sha256 digest;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return absl::InternalError(absl::StrCat("read ", path, ": ", std::strerror(errno)));
    if (n == 0) break;
    digest.Update(std::string_view(buf, static_cast<size_t>(n)));
  }
  // Hashing leaves the descriptor's offset at the end of the file; without the rewind the
  // extraction would start there and find no data.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return absl::InternalError(absl::StrCat("seek ", path, ": ", std::strerror(errno)));
  }
  return sums->Verify(std::filesystem::path(path).filename().string(), digest.HexDigest());
}

}  // namespace

absl::Status OfflineExtract(std::string_view srcs, const OfflineTargets& targets) {
  std::shared_ptr<base::Logger> l = base::SLogger("installer");
  std::vector<std::unique_ptr<LocalArchive>> archives;
  std::vector<std::string> jars;
  // Every archive is opened and verified first, so a missing or swapped one
  // stops the run before anything is unpacked.
  for (absl::string_view raw : absl::StrSplit(base::ToAbsl(srcs), ',')) {
    const std::string name = TrimFileName(ToStd(raw));
    if (name.empty()) continue;
    const std::string base_name = std::filesystem::path(name).filename().string();
    // Jars are only noted here and copied after the loop, so an archive that fails its check
    // leaves the installed jar as it was.
    if (absl::EndsWith(name, base::ToAbsl(kJar))) {
      jars.push_back(name);
      continue;
    }
    auto a = std::make_unique<LocalArchive>();
    a->path = name;
    a->fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (a->fd < 0) {
      return absl::NotFoundError(
          absl::StrCat("Open(", base::Quote(name), "): open ", name, ": ", std::strerror(errno)));
    }
    if (absl::Status s = VerifyLocal(*l, a->fd, name); !s.ok()) {
      return absl::Status(s.code(), absl::StrCat("verify ", base::Quote(name), ": ", s.message()));
    }
    a->target = targets.install_dir;
    // The prefix is matched on the last path component, so a directory called qv_upgrader does not
    // change the target. "/tmp/qv_upgrader-1.tar.gz" goes to upgrader_dir, and a name with neither
    // prefix stays with install_dir.
    if (absl::StartsWith(base_name, "qv_upgrader")) {
      a->target = targets.upgrader_dir;
    } else if (absl::StartsWith(base_name, "quorvel-apm-inject-linux-")) {
      a->target = targets.apm_launcher_dir;
    }
    archives.push_back(std::move(a));
  }
  for (const std::string& jar : jars) CopyJar(*l, jar, targets.apm_lib_dir);
  for (const auto& a : archives) {
    l->Infof("extract %s to %s...", base::Quote(a->path), base::Quote(a->target));
    FdSource source(a->fd);
    if (absl::Status s = Extract(&source, a->target); !s.ok()) {
      return absl::Status(s.code(), absl::StrCat("download Extract(", base::Quote(a->path), ", ",
                                                 base::Quote(a->target), "): ", s.message()));
    }
    // The member is set to -1 before the close, so the destructor does not close a number that may
    // by then belong to another file.
    if (::close(std::exchange(a->fd, -1)) != 0)
      l->Warnf("Close: %s, ignored", std::strerror(errno));
  }
  return absl::OkStatus();
}

}  // namespace qv::installer::road
