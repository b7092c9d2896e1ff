/*
 * Publishes a new file in one step, with path and read helpers around that. WriteNewFile fills a
 * temporary sibling through Fill, closes it and then renames it, so a reader of the final path
 * sees either no file or the complete one. System call failures become an absl::Status right where
 * they happen, while errno still holds the cause.
 */
#include "service/host.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/status.h"

namespace qv::service {
namespace {

absl::Status Errno(std::string_view op, const std::string& path, int err) {
  return base::Errorf(absl::StatusCode::kInternal, "%s %s: %s", op, path, std::strerror(err));
}

absl::Status AlreadyExists(const std::string& path) {
  return base::Errorf(absl::StatusCode::kAlreadyExists, "Init already exists: %s", path);
}

// Writes all of `content` to `fd`, syncs it and sets its mode.
absl::Status Fill(int fd, const std::string& tmp, std::string_view content, unsigned mode) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // An interrupted write is retried, and a short write only advances `done`, so the loop resumes
    // at the first unwritten byte.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("write", tmp, errno);
    done += static_cast<size_t>(n);
  }
  // mkostemp creates the file with mode 0600. fchmod is not subject to the umask, and calling it
  // before fsync gets the mode synced too.
  if (::fchmod(fd, mode) != 0) return Errno("chmod", tmp, errno);
  if (::fsync(fd) != 0) return Errno("sync", tmp, errno);
  return absl::OkStatus();
}

}  // namespace

Host LocalHost() { return Host{"", std::make_shared<ProcessRunner>()}; }

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

absl::Status WriteNewFile(const std::string& path, std::string_view content, unsigned mode) {
  if (PathExists(path)) return AlreadyExists(path);
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Errno("create", path, errno);
  absl::Status status = Fill(fd, tmp, content, mode);
  // A close error is reported only when nothing failed before it, so the first cause is kept.
  if (::close(fd) != 0 && status.ok()) status = Errno("close", tmp, errno);
  // RENAME_NOREPLACE repeats the existence check inside the kernel: a file that appeared after
  // PathExists gives EEXIST and is not overwritten.
  if (status.ok() &&
      ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    status = errno == EEXIST ? AlreadyExists(path) : Errno("rename", tmp, errno);
  }
  if (!status.ok()) ::unlink(tmp.c_str());
  return status;
}

absl::StatusOr<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errno("open", path, errno);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Errno("read", path, errno);
  return text.str();
}

}  // namespace qv::service
