/*
 * Carries the run cycle that the backends share. Run starts the program, blocks in the RunWait
 * function or until a termination signal, and then stops the program. That signal travels through
 * a pipe: OnSignal writes a byte to the descriptor in signal_pipe_write, and the read in
 * WaitForTerminationSignal returns.
 */
#include "service/backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "service/detect.h"

namespace qv::service {
namespace {

std::atomic<int> signal_pipe_write{-1};

void OnSignal(int sig) {
  // write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  int fd = signal_pipe_write.load();
  if (fd >= 0) {
    char c = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  }
  errno = saved;
}

}  // namespace

void WaitForTerminationSignal() {
  static std::mutex waiting;
  // The descriptor and the signal handlers are process-wide, so two waits must not overlap.
  std::lock_guard lock(waiting);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // Stored before the handlers are installed, so an immediate signal finds the pipe.
  signal_pipe_write.store(fds[1]);
  struct sigaction action {
  }, old_term{}, old_int{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, &old_term);
  ::sigaction(SIGINT, &action, &old_int);
  sigset_t wanted, old_mask;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &wanted, &old_mask);
  char c;
  // The handler interrupts read with EINTR; the retry then finds its byte.
  while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  signal_pipe_write.store(-1);
  ::close(fds[0]);
  ::close(fds[1]);
}

absl::StatusOr<std::shared_ptr<Logger>> Backend::Logger(ErrorSink errors) {
  auto interactive = IsInteractive(host_);
  // A failed probe counts as not interactive.
  if (interactive.ok() && *interactive) return ConsoleLogger();
  return SystemLogger(std::move(errors));
}

absl::StatusOr<std::shared_ptr<Logger>> Backend::SystemLogger(ErrorSink errors) {
  return NewSysLogger(
      config_->Name, std::move(errors),
      {host_.Path("/dev/log"), host_.Path("/var/run/syslog"), host_.Path("/var/run/log")});
}

absl::Status Backend::Run() {
  // A failed Start returns at once, without the wait or Stop.
  if (absl::Status s = program_->Start(*this); !s.ok()) return s;
  if (auto wait = config_->Option.Func("RunWait")) {
    wait();
  } else {
    WaitForTerminationSignal();
  }
  return program_->Stop(*this);
}

absl::Status Backend::RunTool(std::string_view tool, const std::vector<std::string>& args) const {
  return host_.runner->Run(tool, false, args).error;
}

CommandResult Backend::Query(std::string_view tool, const std::vector<std::string>& args) const {
  return host_.runner->Run(tool, true, args);
}

}  // namespace qv::service
