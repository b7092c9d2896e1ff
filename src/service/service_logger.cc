/*
 * Sends log messages to standard error or to a local syslog socket. Both loggers pass their three
 * levels to one private writer, which builds the whole line first and emits it under a mutex, so
 * threads sharing a logger don't interleave their output. NewSysLogger tries the socket paths in
 * order and gives the first connected descriptor to a SysLogger, which closes it when destroyed.
 * ConsoleLogger returns the same instance to every caller.
 */
#include "service/service_logger.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/status.h"

namespace qv::service {
namespace {

class Console : public Logger {
 public:
  absl::Status Error(std::string_view m) override { return Write("E: ", m); }
  absl::Status Warning(std::string_view m) override { return Write("W: ", m); }
  absl::Status Info(std::string_view m) override { return Write("I: ", m); }

 private:
  absl::Status Write(std::string_view prefix, std::string_view message) {
    std::string line = ConsoleLine(prefix, message);
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return absl::OkStatus();
  }
  std::mutex mu_;
};

// Severities of the syslog protocol; the facility is kern (0).
constexpr int kSevErr = 3, kSevWarning = 4, kSevInfo = 6;

class SysLogger : public Logger {
 public:
  SysLogger(std::string tag, ErrorSink errors, int fd, bool stream)
      : tag_(std::move(tag)), errors_(std::move(errors)), fd_(fd), stream_(stream) {}
  ~SysLogger() override { ::close(fd_); }

  absl::Status Error(std::string_view m) override { return Send(kSevErr, m); }
  absl::Status Warning(std::string_view m) override { return Send(kSevWarning, m); }
  absl::Status Info(std::string_view m) override { return Send(kSevInfo, m); }

 private:
  absl::Status Send(int severity, std::string_view message) {
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    // The number in angle brackets is facility times 8 plus severity; with facility 0 a warning is
    // <4>. A datagram is a record by itself, but a stream has no boundaries, so there a line feed
    // ends the record.
    std::string packet =
        absl::StrFormat("<%d>%s %s[%d]: %s%s", severity,
                        absl::FormatTime("%b %e %H:%M:%S", absl::Now(), absl::LocalTimeZone()),
                        tag_, ::getpid(), message, stream_ ? "\n" : "");
    absl::Status status;
    {
      std::lock_guard lock(mu_);
      // Without MSG_NOSIGNAL, a stream daemon that has gone away would raise SIGPIPE and could end
      // the process instead of giving an error.
      if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
        status = base::Errorf(absl::StatusCode::kUnavailable, "syslog: %s", std::strerror(errno));
      }
    }
    // Called after mu_ is released, so a sink that logs through this same logger doesn't deadlock.
    if (!status.ok() && errors_) errors_(status);
    return status;
  }

  std::string tag_;
  ErrorSink errors_;
  int fd_;
  bool stream_;
  std::mutex mu_;
};

}  // namespace

std::string ConsoleLine(std::string_view prefix, std::string_view message) {
  std::string line = absl::StrFormat(
      "%s%s %s", prefix, absl::FormatTime("%H:%M:%S", absl::Now(), absl::LocalTimeZone()), message);
  // The format always puts a blank in the line, so back() is valid even for an empty prefix and
  // message.
  if (line.back() != '\n') line += '\n';
  return line;
}

std::shared_ptr<Logger> ConsoleLogger() {
  static const auto kConsole = std::make_shared<Console>();
  return kConsole;
}

absl::StatusOr<std::shared_ptr<Logger>> NewSysLogger(std::string name, ErrorSink errors,
                                                     const std::vector<std::string>& socket_paths) {
  // Reported when no connection was even tried: an empty list, or paths that are all too long.
  int last_errno = ENOENT;
  for (const auto& path : socket_paths) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a path exactly as long as sun_path is skipped.
    if (path.size() >= sizeof addr.sun_path) continue;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket's type is fixed when it is created and must match the daemon's, so each type needs
    // a fresh descriptor.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
      if (fd < 0)
        return base::Errorf(absl::StatusCode::kUnavailable, "syslog: %s", std::strerror(errno));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        return std::make_shared<SysLogger>(std::move(name), std::move(errors), fd,
                                           type == SOCK_STREAM);
      }
      last_errno = errno;
      ::close(fd);
    }
  }
  return base::Errorf(absl::StatusCode::kUnavailable, "Unix syslog delivery error: %s",
                      std::strerror(last_errno));
}

}  // namespace qv::service
