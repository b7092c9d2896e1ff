/*
 * Writes log lines straight to file descriptors without buffering and reports failures as statuses
 * made from errno. One writer class serves standard output, standard error and opened files, and
 * differs only in whether it owns its descriptor.
 */
#include "base/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "base/strview.h"

namespace qv::base {
namespace {

class FdWriter : public LogWriter {
 public:
  FdWriter(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdWriter() override {
    if (owned_) close(fd_);
  }
  absl::Status Write(std::string_view line) override { return WriteAll(fd_, line); }
  absl::Status Sync() override {
    // Borrowed descriptors skip fsync, which fails with EINVAL on a terminal or pipe.
    if (owned_ && fsync(fd_) != 0) return PathError("fsync", "", errno);
    return absl::OkStatus();
  }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

absl::Status PathError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  if (!path.empty()) absl::StrAppend(&msg, " ", ToAbsl(path));
  absl::StrAppend(&msg, ": ", std::strerror(err));
  return absl::Status(absl::ErrnoToStatusCode(err), msg);
}

absl::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part: if 60 of 100 bytes go out, the next round sends the other 40.
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", "", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return absl::OkStatus();
}

std::shared_ptr<LogWriter> StdoutWriter() {
  // The heap object is never deleted, so static destructors can still log at exit.
  static const auto* w = new std::shared_ptr<LogWriter>(std::make_shared<FdWriter>(1, false));
  return *w;
}

std::shared_ptr<LogWriter> StderrWriter() {
  static const auto* w = new std::shared_ptr<LogWriter>(std::make_shared<FdWriter>(2, false));
  return *w;
}

absl::StatusOr<std::shared_ptr<LogWriter>> OpenAppendWriter(const std::string& path) {
  // O_APPEND puts each write at the current end of the file; O_CLOEXEC closes the descriptor in
  // programs started by exec.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", path, errno);
  return std::make_shared<FdWriter>(fd, true);
}

}  // namespace qv::base
