/*
 * Creates directories and reads, writes and replaces whole files with direct system calls, turning
 * failures into statuses that name the call, the path and the system's reason. ReplaceFile builds
 * on WriteFile and then renames, so a reader of the target finds the old content or the new, not a
 * half-written file. Error paths build the status before they close or unlink, because those calls
 * can change errno.
 */
#include "installer/apm_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "installer/apm_php_ini.h"

namespace qv::installer::apm {
namespace {

absl::Status Errno(std::string_view op, const std::string& path) {
  return base::Errorf(absl::StatusCode::kInternal, "%s %s: %s", op, path, std::strerror(errno));
}

}  // namespace

absl::Status MakeDirs(const std::string& dir, int mode) {
  std::string partial;
  // For /a/b this tries /, /a and /a/b in turn; parts that exist already are accepted.
  for (const auto& part : std::filesystem::path(dir)) {
    partial = (std::filesystem::path(partial) / part).string();
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return Errno("mkdir", partial);
    }
  }
  struct stat st;
  // EEXIST is also what mkdir gives for a plain file of that name, so the final path is checked to
  // be a directory.
  if (::stat(dir.c_str(), &st) != 0) return Errno("mkdir", dir);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return Errno("mkdir", dir);
  }
  return absl::OkStatus();
}

absl::Status ReadWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("open", path);
  out->clear();
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      absl::Status st = Errno("read", path);
      ::close(fd);
      return st;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return absl::OkStatus();
}

absl::Status WriteFile(const std::string& path, std::string_view data, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Errno("open", path);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      absl::Status st = Errno("write", path);
      ::close(fd);
      return st;
    }
    // A write may take fewer bytes than asked, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Some filesystems report a write error only at close, so the result counts here.
  if (::close(fd) != 0) return Errno("close", path);
  return absl::OkStatus();
}

absl::Status ReplaceFile(const std::string& path, std::string_view data, int mode) {
  // The temporary file sits beside the target, which keeps the rename within one directory.
  std::string tmp = absl::StrCat(path, ".tmp.", NanoSuffix());
  ::unlink(tmp.c_str());
  if (absl::Status st = WriteFile(tmp, data, mode); !st.ok()) {
    ::unlink(tmp.c_str());
    return st;
  }
  ::chmod(tmp.c_str(), static_cast<mode_t>(mode));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    absl::Status st = Errno("rename", tmp);
    ::unlink(tmp.c_str());
    return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::installer::apm
