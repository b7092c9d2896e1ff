#pragma once
// For tests: a hostile client of the built agent, seen from outside: resident
// memory of the agent's process, raw keep-alive HTTP/1.1 connections read and
// written with plain socket calls, and requests sent many at once.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "agent/e2e_fixture.h"

namespace qv::agent::testing {

inline constexpr int64_t kMiB = 1 << 20;

// A listening socket on a free loopback port; its descriptor, and the port in
// *port.
inline int ListenLoopback(int backlog, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// One of a process's memory sizes in bytes (`field`: "VmRSS", "VmHWM"...),
// from /proc/<pid>/status; -1 when it cannot be read.
inline int64_t StatusBytes(pid_t pid, absl::string_view field) {
  const std::string status = testing::ReadAll(absl::StrCat("/proc/", pid, "/status"));
  for (absl::string_view line : absl::StrSplit(status, '\n')) {
    if (!absl::ConsumePrefix(&line, field) || !absl::ConsumePrefix(&line, ":")) continue;
    int64_t kb = 0;
    if (absl::SimpleAtoi(absl::StripSuffix(absl::StripAsciiWhitespace(line), " kB"), &kb)) {
      return kb * 1024;
    }
  }
  return -1;
}

// Resident bytes of a process.
inline int64_t ResidentBytes(pid_t pid) { return StatusBytes(pid, "VmRSS"); }

// The highest resident size seen while `work` runs.
template <class F>
inline int64_t PeakWhile(pid_t pid, F work) {
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{ResidentBytes(pid)};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max<int64_t>(peak.load(), ResidentBytes(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  work();
  done = true;
  sampler.join();
  return std::max<int64_t>(peak.load(), ResidentBytes(pid));
}

// One keep-alive HTTP/1.1 connection to loopback, read and written with
// plain socket calls, so that every refused connect and every request the
// server closed without answering is seen as such.
class RawConnection {
 public:
  enum class Outcome { kAnswered, kRefused, kUnanswered };

  explicit RawConnection(int port) : port_(port) {}
  ~RawConnection() { Drop(); }

  // Sends one request and reads its reply; a connection the server closed
  // after a reply is opened again before the next request.
  Outcome Exchange(const std::string& request, int* status) {
    if (fd_ < 0 && !Connect()) return Outcome::kRefused;
    if (!SendAll(request)) {
      // The server closed an idle connection before the request went out:
      // nothing of it was taken, so it is sent again on a new connection.
      Drop();
      if (!Connect()) return Outcome::kRefused;
      if (!SendAll(request)) return Outcome::kUnanswered;
    }
    bool keep = false;
    if (!ReadReply(status, &keep)) {
      Drop();
      return Outcome::kUnanswered;
    }
    if (!keep) Drop();
    return Outcome::kAnswered;
  }

 private:
  bool Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{180, 0};  // a debug build decodes a large body slowly
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    Drop();
    return false;
  }
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
  }
  bool SendAll(std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool ReadReply(int* status, bool* keep) {
    for (;;) {
      const size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::string head = buf_.substr(0, end);
        size_t len = 0;
        if (size_t cl = head.find("Content-Length: "); cl != std::string::npos) {
          len = std::strtoul(head.c_str() + cl + 16, nullptr, 10);
        }
        if (buf_.size() >= end + 4 + len) {
          *status = std::atoi(head.c_str() + 9);
          *keep = head.find("Connection: close") == std::string::npos;
          buf_.erase(0, end + 4 + len);
          return true;
        }
      }
      char chunk[8192];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  const int port_;
  int fd_ = -1;
  std::string buf_;
};

inline std::string WriteRequest(const std::string& body) {
  return absl::StrCat("POST /v1/write/metric HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ",
                      body.size(), "\r\n\r\n", body);
}

// A raw request with a body and a content coding; its status, 0 on failure.
inline int PostRaw(int port, const std::string& path, const std::string& encoding,
            const std::string& body) {
  RawConnection conn(port);
  int status = 0;
  const std::string req =
      absl::StrCat("POST ", path, "\r\nHost: 127.0.0.1\r\nContent-Encoding: ", encoding,
                   "\r\nContent-Length: ", body.size(), "\r\n\r\n", body);
  conn.Exchange(req, &status);
  return status;
}

// Runs `n` copies of `work` at once.
template <class F>
inline void InParallel(int n, F work) {
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { work(i); });
  for (auto& t : ts) t.join();
}

}  // namespace qv::agent::testing
