/*
 * Keeps one socket to a collector and dials when a write finds none. Connect and Write take mu_
 * and rely on ConnectLocked, which tries the resolved addresses in turn and keeps the first that
 * connects. fd_ is -1 while there is no connection; a failed send returns it to that state.
 */
#include "base/remote_endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/strview.h"

namespace qv::base {
namespace {

constexpr int kDialTimeoutMs = 2000;

absl::Status EndpointError(std::string_view what, std::string_view endpoint) {
  return absl::UnavailableError(absl::StrCat(ToAbsl(what), " ", ToAbsl(endpoint)));
}

bool SplitHostPort(std::string_view hostport, std::string* host, std::string* port) {
  // The last colon starts the port, so "[::1]:514" splits into "[::1]" and "514"; the brackets go
  // below, since getaddrinfo wants a bare "::1".
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == hostport.size()) return false;
  std::string_view h = hostport.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  *host = std::string(h);
  *port = std::string(hostport.substr(colon + 1));
  return true;
}

// Connects fd to addr within the dial timeout.
bool ConnectWithTimeout(int fd, const addrinfo* ai) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT only says that the attempt has ended; SO_ERROR tells whether it succeeded. On a
    // timeout poll returns 0 and the attempt counts as failed.
    rc = (poll(&p, 1, kDialTimeoutMs) == 1 &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
             ? 0
             : -1;
  }
  // Back to blocking mode, so that send waits for buffer space, up to the send timeout, instead of
  // failing at once.
  fcntl(fd, F_SETFL, flags);
  return rc == 0;
}

}  // namespace

RemoteEndpoint::RemoteEndpoint(std::string protocol, std::string host)
    : protocol_(absl::AsciiStrToLower(protocol)), host_(std::move(host)) {}

RemoteEndpoint::~RemoteEndpoint() {
  std::lock_guard lock(mu_);
  CloseLocked();
}

absl::Status RemoteEndpoint::Connect() {
  std::lock_guard lock(mu_);
  return ConnectLocked();
}

void RemoteEndpoint::CloseLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

absl::Status RemoteEndpoint::ConnectLocked() {
  if (fd_ >= 0) return absl::OkStatus();
  std::string endpoint = absl::StrCat(protocol_, "://", host_);
  // Noted before the checks, so a bad protocol or host also starts the one-second pause.
  last_attempt_ = absl::Now();
  int socktype;
  if (protocol_ == "tcp") {
    socktype = SOCK_STREAM;
  } else if (protocol_ == "udp") {
    socktype = SOCK_DGRAM;
  } else {
    return absl::InvalidArgumentError(absl::StrCat("unsupported protocol ", protocol_));
  }
  std::string host, port;
  if (!SplitHostPort(host_, &host, &port)) return EndpointError("no port in", endpoint);
  addrinfo hints{};
  hints.ai_socktype = socktype;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return EndpointError(absl::StrCat("resolve: ", gai_strerror(rc), ":"), endpoint);
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (ConnectWithTimeout(fd, ai)) {
      timeval tv{.tv_sec = kDialTimeoutMs / 1000, .tv_usec = 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      fd_ = fd;
      break;
    }
    close(fd);
  }
  freeaddrinfo(res);
  return fd_ >= 0 ? absl::OkStatus() : EndpointError("cannot connect to", endpoint);
}

absl::Status RemoteEndpoint::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) {
    // last_attempt_ starts in the infinite past, so the first write dials at once.
    if (absl::Now() - last_attempt_ < absl::Seconds(1)) {
      return EndpointError("not connected to", absl::StrCat(protocol_, "://", host_));
    }
    if (absl::Status st = ConnectLocked(); !st.ok()) return st;
  }
  while (!line.empty()) {
    ssize_t n = send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      CloseLocked();
      return absl::UnavailableError(
          absl::StrCat("send to ", protocol_, "://", host_, ": ", strerror(err)));
    }
    // TCP may accept only part of the line; the loop sends the rest.
    line.remove_prefix(static_cast<size_t>(n));
  }
  return absl::OkStatus();
}

}  // namespace qv::base
