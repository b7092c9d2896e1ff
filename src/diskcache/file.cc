/*
 * Wraps a file descriptor and the system calls on it, turning failures into SysError statuses. A
 * File owns its descriptor, with -1 meaning none; moving hands it over, and Close or the
 * destructor gives it back once. Reads take an explicit offset and leave the descriptor's own
 * position alone, while Append writes through writev at the position the descriptor has.
 */
#include "diskcache/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "diskcache/errors.h"

namespace qv::diskcache {

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Without this both objects would close the same descriptor, and the second close could hit a
  // file opened since.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak; a close error is ignored here.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

absl::StatusOr<File> File::Open(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", path, errno);
  return File(fd, path);
}

absl::Status File::Append(std::string_view a, std::string_view b) {
  iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
  int first = 0;
  // Handles partial writes. With 4 bytes in a and 10 in b, a writev of 6 finishes a, leaves 2
  // over, and the next call starts at b's third byte with 8 to go. Empty pieces are passed over,
  // so two empty views make no system call.
  while (first < 2) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t n = ::writev(fd_, iov + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_, errno);
    }
    size_t left = static_cast<size_t>(n);
    while (first < 2 && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      iov[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<size_t> File::ReadAt(char* buf, size_t n, int64_t offset) const {
  size_t got = 0;
  // pread may return less than asked before the end of the file, so it is repeated until n bytes
  // are in or it returns 0. A short count is a success that callers must check for.
  while (got < n) {
    ssize_t r = ::pread(fd_, buf + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path_, errno);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

absl::Status File::Truncate(int64_t size) {
  if (::ftruncate(fd_, size) != 0) return SysError("truncate", path_, errno);
  return absl::OkStatus();
}

absl::Status File::Sync() {
  if (::fdatasync(fd_) != 0) return SysError("sync", path_, errno);
  return absl::OkStatus();
}

absl::StatusOr<int64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return SysError("stat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

absl::Status File::Close() {
  if (fd_ < 0) return absl::OkStatus();
  int fd = fd_;
  // Cleared before the call, so a second Close returns OK and the destructor does nothing.
  fd_ = -1;
  // The descriptor is released even when close reports an error.
  if (::close(fd) != 0) return SysError("close", path_, errno);
  return absl::OkStatus();
}

absl::StatusOr<int64_t> FileSize(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so for a link this is the size of the link itself.
  if (::lstat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  return static_cast<int64_t>(st.st_size);
}

absl::StatusOr<std::string> ReadWholeFile(const std::string& path) {
  absl::StatusOr<File> f = File::Open(path, O_RDONLY);
  if (!f.ok()) return f.status();
  std::string out;
  char buf[4096];
  for (;;) {
    // The bytes gathered so far are the next offset. A 5000-byte file takes reads of 4096, 904 and
    // then 0, which ends the loop.
    absl::StatusOr<size_t> n = f->ReadAt(buf, sizeof buf, static_cast<int64_t>(out.size()));
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

absl::Status MkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return absl::OkStatus();
    return SysError("mkdir", dir, ENOTDIR);
  }
  auto slash = dir.find_last_of('/');
  // The recursion stops at a relative name without a slash or just below the root.
  if (slash != std::string::npos && slash > 0) {
    absl::Status parent = MkdirAll(dir.substr(0, slash), mode);
    if (!parent.ok()) return parent;
  }
  // EEXIST counts as success: another process may create dir after the stat, and for "a/b/" the
  // recursion has already made "a/b".
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return SysError("mkdir", dir, errno);
  return absl::OkStatus();
}

}  // namespace qv::diskcache
