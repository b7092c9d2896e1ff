#pragma once
// A loopback IPv4 socket on a free port (listening for TCP), for tests of
// log writers that talk to a remote collector.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qv::base {

struct LoopbackPeer {
  explicit LoopbackPeer(int type) {
    fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (type == SOCK_STREAM) listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoopbackPeer() { close(fd); }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port); }
  // Everything until the sender closes (TCP) or one datagram (UDP).
  static std::string Receive(int from, bool until_close) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = recv(from, buf, sizeof buf, 0)) > 0;) {
      out.append(buf, n);
      if (!until_close) break;
    }
    return out;
  }

  int fd;
  int port;
};

}  // namespace qv::base
