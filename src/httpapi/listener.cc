/*
 * Turns a listen address into a bound, listening descriptor, and can first probe whether something
 * already accepts connections there. TCP text passes through one parser whose result both the
 * probe and the opener use, while an address starting with a slash takes the unix socket path
 * instead. Once a new descriptor is wrapped in its owning object, an early error return closes it.
 * Refused address text comes back as an invalid argument, a failed socket, bind or listen call as
 * unavailable.
 */
#include "httpapi/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/go_quote.h"
#include "base/strview.h"

namespace qv::httpapi {
namespace {

// The error number is passed by value, so the text belongs to the call that failed; EMFILE at step
// "socket" reads "socket: Too many open files".
absl::Status Errno(std::string_view step, int err) {
  return absl::UnavailableError(absl::StrFormat("%s: %s", step, std::strerror(err)));
}

// The storage fits either family; len is the size of the address really written there, which
// connect and bind need. The IPv4 branch of the parser relies on the AF_INET default.
struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family = AF_INET;
};

// "ip:port" or "[ip6]:port", literal addresses only.
absl::StatusOr<SockAddr> ParseAddress(std::string_view address) {
  std::string addr = absl::StrReplaceAll(base::ToAbsl(address), {{"localhost", "127.0.0.1"}});
  // Splitting at the last colon keeps those of an IPv6 host together: "[::1]:80" gives "[::1]" and
  // "80".
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    return absl::InvalidArgumentError(absl::StrFormat("address %s: missing port", addr));
  }
  std::string host = addr.substr(0, colon), port_text = addr.substr(colon + 1);
  int port = 0;
  // The range is checked before the cast to 16 bits, where 65536 would wrap to 0. Port 0 itself
  // passes and lets the kernel choose one.
  if (!absl::SimpleAtoi(port_text, &port) || port < 0 || port > 65535) {
    return absl::InvalidArgumentError(absl::StrFormat("address %s: invalid port", addr));
  }
  SockAddr out;
  // IPv6 needs its brackets: "::1:80" leaves the host "::1", which the IPv4 branch below refuses,
  // as it does the empty host of ":80".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6->sin6_addr) != 1) {
      return absl::InvalidArgumentError(absl::StrFormat("address %s: invalid IP", addr));
    }
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    out.len = sizeof(sockaddr_in6);
    out.family = AF_INET6;
    return out;
  }
  auto* a4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) {
    return absl::InvalidArgumentError(
        absl::StrFormat("address %s: invalid IP %s", addr, base::Quote(host)));
  }
  a4->sin_family = AF_INET;
  a4->sin_port = htons(static_cast<uint16_t>(port));
  out.len = sizeof(sockaddr_in);
  return out;
}

}  // namespace

Listener& Listener::operator=(Listener&& o) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep. The move
  // constructor also comes through here, with fd_ still -1, so nothing is closed then.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    unix_ = o.unix_;
    address_ = std::move(o.address_);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::Release() { return std::exchange(fd_, -1); }

int Listener::Port() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // A released or empty listener has fd_ -1, getsockname fails on it and the answer is 0 as well.
  if (unix_ || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

bool PortInUse(std::string_view address, absl::Duration timeout) {
  if (!address.empty() && address[0] == '/') return false;
  auto addr = ParseAddress(address);
  if (!addr.ok()) return false;
  // Non-blocking, so connect returns at once and the poll below bounds the wait.
  int fd = ::socket(addr->family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool used = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr->storage), addr->len) == 0) {
    used = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(absl::ToInt64Milliseconds(timeout))) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // A refused connection makes the socket writable too, so only a pending error of 0 means
      // that someone accepted.
      used = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return used;
}

absl::StatusOr<Listener> InitListener(std::string_view address, uint32_t socket_mode) {
  if (!address.empty() && address[0] == '/') return InitUnixListener(address, socket_mode);
  auto addr = ParseAddress(address);
  if (!addr.ok())
    return absl::InvalidArgumentError(
        absl::StrFormat("parse listen address: %s", base::ToStd(addr.status().message())));
  int fd = ::socket(addr->family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno("socket", errno);
  // Owns the descriptor from here on, so the failing returns below need no close of their own.
  Listener l(fd, false, std::string(address));
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps IPv4 out of this socket, so "[::]:80" leaves port 80 free for a separate IPv4 listener.
  if (addr->family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr->storage), addr->len) != 0) {
    return Errno(absl::StrFormat("listen tcp %s", address), errno);
  }
  if (::listen(fd, SOMAXCONN) != 0) return Errno(absl::StrFormat("listen tcp %s", address), errno);
  return l;
}

absl::StatusOr<Listener> InitUnixListener(std::string_view path_view, uint32_t mode) {
  std::string path(path_view);
  if (path.empty() || path[0] != '/') {
    return absl::InvalidArgumentError(absl::StrFormat("UDS path %s is not absolute", path));
  }
  std::error_code ec;
  // The result is not checked here; a directory that is still absent shows up as the bind error.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link is refused even when it points to a socket.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return absl::FailedPreconditionError(
          absl::StrFormat("reuse %s faild: file mode %o", path, st.st_mode & 07777));
    }
    // ENOENT means the socket vanished after lstat, which is the state wanted anyway.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Errno(absl::StrFormat("remove %s", path), errno);
    }
  }
  sockaddr_un sa{};
  // A path as long as sun_path is refused too, since the copy below includes the terminating NUL.
  if (path.size() >= sizeof sa.sun_path) {
    return absl::InvalidArgumentError(absl::StrFormat("UDS path %s is too long", path));
  }
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno("socket", errno);
  Listener l(fd, true, path);
  // The mode is set on the bound path rather than through the umask, which
  // is process-wide and would narrow what other threads create meanwhile.
  // Nobody can connect before listen, so the socket's first mode opens
  // nothing.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return Errno(absl::StrFormat("listen unix %s", path), errno);
  }
  if (::chmod(path.c_str(), mode & 07777) != 0) {
    return Errno("setting socket permissions failed", errno);
  }
  if (::listen(fd, SOMAXCONN) != 0) return Errno(absl::StrFormat("listen unix %s", path), errno);
  return l;
}

}  // namespace qv::httpapi
