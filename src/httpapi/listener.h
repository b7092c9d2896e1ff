#pragma once
// Listening sockets for the API server, opened with plain POSIX calls so that
// callers need no server library: TCP (IPv4, or IPv6 only) and unix sockets.

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::httpapi {

// Owns one listening descriptor; movable, closed on destruction unless
// released to a server.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, bool unix_socket, std::string address)
      : fd_(fd), unix_(unix_socket), address_(std::move(address)) {}
  Listener(Listener&& o) noexcept { *this = std::move(o); }
  Listener& operator=(Listener&& o) noexcept;
  ~Listener();

  int fd() const { return fd_; }
  bool unix_socket() const { return unix_; }
  const std::string& address() const { return address_; }
  int Release();  // the caller owns the descriptor afterwards
  // The bound TCP port (0 for unix sockets), useful when listening on port 0.
  int Port() const;

 private:
  int fd_ = -1;
  bool unix_ = false;
  std::string address_;
};

// A TCP connection to `address` within `timeout` succeeds; a socket path or
// any failure counts as free.
bool PortInUse(std::string_view address, absl::Duration timeout = absl::Milliseconds(100));

// "/path" is a unix socket (InitUnixListener); otherwise "localhost" becomes
// 127.0.0.1 and the address must be a literal IP with a port. SO_REUSEADDR is
// set so a reload can rebind at once; IPv6 addresses listen IPv6 only.
absl::StatusOr<Listener> InitListener(std::string_view address, uint32_t socket_mode = 0660);

// An absolute path; a socket left there is replaced, any other file refused.
// The bound socket gets `mode` by chmod before it listens; the process umask
// is left alone.
absl::StatusOr<Listener> InitUnixListener(std::string_view path, uint32_t mode);

}  // namespace qv::httpapi
