/*
 * Reads a file in full through plain POSIX calls. ReadWholeFile reports failures as a status.
 * ReadFromFile wraps it for callers that want a plain string, so they cannot tell a failed read
 * from an empty file.
 */
#include "confenv/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_format.h"
#include "base/install_paths.h"
#include "confenv/secret_log.h"

namespace qv::confenv {
namespace {

// Every errno maps to NotFound, so callers learn the real reason only from the text.
absl::Status ReadError(const char* op, const std::string& path, int err) {
  return absl::NotFoundError(absl::StrFormat("%s %s: %s", op, path, std::strerror(err)));
}

}  // namespace

absl::StatusOr<std::string> ReadWholeFile(std::string_view path) {
  const std::string clean = base::CleanPath(path);
  const int fd = ::open(clean.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadError("open", clean, errno);
  std::string content;
  char buf[8192];
  for (;;) {
    // A read interrupted by a signal (EINTR) takes no branch below and is tried again.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return ReadError("read", clean, err);
    }
  }
  ::close(fd);
  return content;
}

std::string ReadFromFile(std::string_view path) {
  absl::StatusOr<std::string> content = ReadWholeFile(path);
  if (!content.ok()) {
    ConfEnvLogger().Errorf("ENC read file err=%s", content.status().message());
    return "";
  }
  return *std::move(content);
}

}  // namespace qv::confenv
