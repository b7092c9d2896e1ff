#include "net/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"

namespace qv::net {
namespace {

bool IsIPLiteral(std::string_view host) {
  std::string h(host);
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

int RemainingMillis(absl::Time deadline) {
  if (deadline == absl::InfiniteFuture()) return -1;
  int64_t ms = absl::ToInt64Milliseconds(deadline - absl::Now());
  if (ms < 0) return 0;
  return ms > 1 << 30 ? 1 << 30 : static_cast<int>(ms);
}

absl::Status DialError(std::string_view address, std::string_view op, int err) {
  // Lower case, as peers' and callers' checks expect ("connection refused").
  std::string reason = err == ETIMEDOUT ? "i/o timeout" : std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  std::string text =
      absl::StrCat("dial tcp ", base::ToAbsl(address), ": ", base::ToAbsl(op), ": ", reason);
  if (err == ETIMEDOUT) return absl::DeadlineExceededError(text);
  return absl::UnavailableError(text);
}

}  // namespace

absl::StatusOr<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  auto missing = [&](std::string_view why) {
    return absl::InvalidArgumentError(
        absl::StrCat("address ", base::ToAbsl(address), ": ", base::ToAbsl(why)));
  };
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return missing("missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (absl::StartsWith(base::ToAbsl(host), "[")) {
    if (!absl::EndsWith(base::ToAbsl(host), "]")) return missing("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return missing("too many colons in address");
  }
  if (host.find_first_of("[]") != std::string_view::npos) return missing("unexpected bracket");
  return std::make_pair(std::string(host), std::string(port));
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return absl::StrCat("[", base::ToAbsl(host), "]:", base::ToAbsl(port));
  }
  return absl::StrCat(base::ToAbsl(host), ":", base::ToAbsl(port));
}

absl::StatusOr<std::vector<std::string>> LookupHost(std::string_view host, absl::Time deadline) {
  if (IsIPLiteral(host)) return std::vector<std::string>{std::string(host)};
  std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // getaddrinfo_a lets the lookup be abandoned at the deadline; the request
  // block lives on the heap because glibc may still finish it afterwards.
  auto* req = new gaicb{};
  req->ar_name = strdup(name.c_str());
  req->ar_request = new addrinfo(hints);
  gaicb* list[1] = {req};
  int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc == 0) {
    for (;;) {
      int ms = RemainingMillis(deadline);
      timespec ts{ms / 1000, (ms % 1000) * 1000000L};
      rc = gai_suspend(list, 1, ms < 0 ? nullptr : &ts);
      if (rc == EAI_INTR) continue;
      if (rc == EAI_AGAIN || ms == 0) {
        if (gai_error(req) == EAI_INPROGRESS && gai_cancel(req) != EAI_CANCELED) {
          return absl::DeadlineExceededError(absl::StrCat("lookup ", name, ": i/o timeout"));
        }
      }
      break;
    }
    rc = gai_error(req);
  }
  std::vector<std::string> out;
  if (rc == 0) {
    for (addrinfo* ai = req->ar_result; ai != nullptr; ai = ai->ai_next) {
      char buf[INET6_ADDRSTRLEN];
      const void* src =
          ai->ai_family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
      if (inet_ntop(ai->ai_family, src, buf, sizeof(buf)) == nullptr) continue;
      if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
    }
    freeaddrinfo(req->ar_result);
  }
  free(const_cast<char*>(req->ar_name));
  delete req->ar_request;
  delete req;
  if (rc == EAI_CANCELED)
    return absl::DeadlineExceededError(absl::StrCat("lookup ", name, ": i/o timeout"));
  if (rc != 0) return absl::UnavailableError(absl::StrCat("lookup ", name, ": ", gai_strerror(rc)));
  if (out.empty()) return absl::UnavailableError(absl::StrCat("lookup ", name, ": no such host"));
  return out;
}

absl::StatusOr<int> DialTCP(std::string_view ip, std::string_view port, absl::Time deadline,
                            absl::Duration keep_alive) {
  std::string address = JoinHostPort(ip, port);
  sockaddr_storage ss{};
  socklen_t len = 0;
  std::string ip_text(ip);
  int port_num = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || port_num > 65535) return DialError(address, "dial", EINVAL);
    port_num = port_num * 10 + (c - '0');
  }
  if (port.empty() || port_num > 65535) return DialError(address, "dial", EINVAL);
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, ip_text.c_str(), &s4->sin_addr) == 1) {
    s4->sin_family = AF_INET;
    s4->sin_port = htons(static_cast<uint16_t>(port_num));
    len = sizeof(*s4);
  } else if (inet_pton(AF_INET6, ip_text.c_str(), &s6->sin6_addr) == 1) {
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(static_cast<uint16_t>(port_num));
    len = sizeof(*s6);
  } else {
    return DialError(address, "dial", EINVAL);
  }
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return DialError(address, "socket", errno);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  if (rc != 0 && errno != EINPROGRESS) {
    int err = errno;
    close(fd);
    return DialError(address, "connect", err);
  }
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      rc = poll(&p, 1, RemainingMillis(deadline));
      if (rc < 0 && errno == EINTR) continue;
      break;
    }
    int err = 0;
    socklen_t elen = sizeof(err);
    if (rc == 0) {
      err = ETIMEDOUT;
    } else if (rc < 0) {
      err = errno;
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) {
      err = errno;
    }
    if (err != 0) {
      close(fd);
      return DialError(address, "connect", err);
    }
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (keep_alive > absl::ZeroDuration()) {
    int secs = std::max<int>(1, static_cast<int>(absl::ToInt64Seconds(keep_alive)));
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof(secs));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof(secs));
  }
  return fd;
}

absl::Status RawConnect(std::string_view host, std::string_view port, absl::Duration timeout) {
  absl::Time deadline = absl::Now() + timeout;
  absl::StatusOr<std::vector<std::string>> ips = LookupHost(host, deadline);
  if (!ips.ok()) return ips.status();
  absl::Status first;
  for (const std::string& ip : *ips) {
    absl::StatusOr<int> fd = DialTCP(ip, port, deadline, absl::ZeroDuration());
    if (fd.ok()) {
      close(*fd);
      return absl::OkStatus();
    }
    if (first.ok()) first = fd.status();
  }
  return first;
}

DialFunc PlainDialer(absl::Duration connect_timeout, absl::Duration keep_alive) {
  return [connect_timeout, keep_alive](const DialInfo& info,
                                       std::string_view address) -> absl::StatusOr<int> {
    auto hp = SplitHostPort(address);
    if (!hp.ok()) return hp.status();
    absl::Time deadline = std::min(info.deadline, absl::Now() + connect_timeout);
    const ClientTrace* t = info.trace;
    bool literal = IsIPLiteral(hp->first);
    if (!literal && t && t->DNSStart) t->DNSStart();
    absl::StatusOr<std::vector<std::string>> ips = LookupHost(hp->first, deadline);
    if (!literal && t && t->DNSDone) t->DNSDone();
    if (!ips.ok()) return ips.status();
    return DialFirst(*ips, hp->second, deadline, keep_alive, t);
  };
}

absl::StatusOr<int> DialFirst(const std::vector<std::string>& ips, std::string_view port,
                              absl::Time deadline, absl::Duration keep_alive,
                              const ClientTrace* trace) {
  absl::Status first = absl::UnavailableError("no address to dial");
  for (size_t i = 0; i < ips.size(); ++i) {
    if (trace && trace->ConnectStart) trace->ConnectStart();
    absl::StatusOr<int> fd = DialTCP(ips[i], port, deadline, keep_alive);
    if (trace && trace->ConnectDone) trace->ConnectDone();
    if (fd.ok()) return fd;
    if (i == 0) first = fd.status();
  }
  return first;
}

std::string RemoteAddr(const Headers& headers, std::string_view peer) {
  for (std::string_view name : {"X-Forwarded-For", "X-Real-Ip", "Proxy-Client-Ip"}) {
    for (const auto& [k, v] : headers) {
      if (!absl::EqualsIgnoreCase(base::ToAbsl(k), base::ToAbsl(name))) continue;
      for (absl::string_view piece : absl::StrSplit(base::ToAbsl(v), ',')) {
        std::string_view item = base::ToStd(piece);
        auto hp = SplitHostPort(item);
        if (hp.ok() && !hp->first.empty()) return hp->first;
        // The usual form of these headers is a bare address.
        if (!item.empty() && IsIPLiteral(item)) return std::string(item);
      }
    }
  }
  auto hp = SplitHostPort(peer);
  return hp.ok() ? hp->first : "";
}

}  // namespace qv::net
