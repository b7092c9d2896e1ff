#pragma once
// For tests: loopback ports for a started agent to listen on, and who listens
// on one. A port is taken below (or above) the kernel's ephemeral range, so
// that no server binding port 0 and no outgoing connection of another test
// takes it between its choice and the agent's bind; ListenedByProcess tells
// whether the listener on a port is the given process's (Linux /proc), so
// that an answer from whoever else holds the port is never taken for the
// agent's.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace qv::agent::testing {

// True when 127.0.0.1:`port` can be bound now (no listener, connection or
// closing connection holds it).
inline bool LoopbackPortFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

// A free loopback port outside the ephemeral range (inside it only when the
// range leaves no room); 0 when none was found.
inline int AgentPort() {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  constexpr int kLeast = 1000;  // candidates below which a range is not used
  // From 20000: the benchmark scripts' fixed ports lie below.
  int first = 20000, last = low - 1;
  if (last - first < kLeast) first = high + 1, last = 65535;
  if (last - first < kLeast) first = low, last = high;
  static std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> in(first, last);
  for (int i = 0; i < 1000; ++i) {
    if (const int port = in(pick); LoopbackPortFree(port)) return port;
  }
  return 0;
}

// The inodes of the TCP sockets listening on `port` (any local address).
inline std::set<std::string> ListenerInodes(int port) {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) out.insert(inode);
    }
  }
  return out;
}

// Whether someone listens on `port` and whether it is `pid`.
enum class PortHolder { kNobody, kProcess, kOther };

inline PortHolder ListenedByProcess(int port, pid_t pid) {
  const std::set<std::string> inodes = ListenerInodes(port);
  if (inodes.empty()) return PortHolder::kNobody;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // A process that ended has no descriptors left to look at.
  for (std::filesystem::directory_iterator fd(fds, ec), end; !ec && fd != end; fd.increment(ec)) {
    const std::string target = std::filesystem::read_symlink(fd->path(), ec).string();
    // "socket:[<inode>]"
    if (target.size() > 9 && target.starts_with("socket:[") &&
        inodes.count(target.substr(8, target.size() - 9)) > 0) {
      return PortHolder::kProcess;
    }
  }
  return PortHolder::kOther;
}

}  // namespace qv::agent::testing
