/*
 * Sends one message over a connected socket and returns the first bytes that come back. Both
 * directions poll before each socket call and share one deadline, so time spent writing shortens
 * the time left for the answer.
 */
#include "dialtest/tcp_exchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"

namespace qv::dialtest {

namespace {

// Waits until the socket is ready for `events` or the deadline passes.
absl::Status WaitReady(int fd, short events, absl::Time deadline, const char* op) {
  for (;;) {
    const absl::Duration left = deadline - absl::Now();
    if (left <= absl::ZeroDuration()) return absl::DeadlineExceededError(absl::StrCat(op, ": i/o timeout"));
    pollfd p{fd, events, 0};
    // The conversion drops fractions, so 0.4 ms left would become a zero timeout and spin; adding
    // 1 makes it wait 1 ms.
    const int rc = poll(&p, 1, static_cast<int>(absl::ToInt64Milliseconds(left)) + 1);
    if (rc > 0) return absl::OkStatus();
    // A timeout or an interrupting signal falls through to the loop, which works out the remaining
    // time afresh.
    if (rc < 0 && errno != EINTR) return absl::UnavailableError(absl::StrCat(op, ": ", strerror(errno)));
  }
}

}  // namespace

absl::StatusOr<std::string> ExchangeTCPMessage(int fd, std::string_view message,
                                               absl::Time deadline) {
  while (!message.empty()) {
    if (absl::Status s = WaitReady(fd, POLLOUT, deadline, "write"); !s.ok()) return s;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    const ssize_t n = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return absl::UnavailableError(absl::StrCat("write: ", strerror(errno)));
    }
    // A send may take only part: 1000 of 1500 bytes accepted leaves 500 for the next round.
    message.remove_prefix(static_cast<size_t>(n));
  }
  char buf[kTCPReadLimit];
  for (;;) {
    if (absl::Status s = WaitReady(fd, POLLIN, deadline, "read"); !s.ok()) return s;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    if (n == 0) return absl::UnavailableError("EOF");
    if (errno != EAGAIN && errno != EINTR) {
      return absl::UnavailableError(absl::StrCat("read: ", strerror(errno)));
    }
  }
}

}  // namespace qv::dialtest
