/*
 * Reads metadata over HTTP on sockets it dials itself, so that a closing signal can cut them off.
 * The public reads build a request and pass it to clientDo, whose HTTP client calls back into Dial
 * and ConnectOne. ConnectOne records a duplicate of each socket in live_, and clientDo closes the
 * duplicates once the request is over. Watcher threads wait for the signals and call CancelAll,
 * which shuts those sockets down and wakes a pending connect. mu_ guards live_, cancelled_ and
 * closing_, which the watchers share with the reading task.
 */
#include "inputs/hostobject/cloud/meta_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/strip.h"
#include "gotext/go_duration.h"
#include "base/go_quote.h"
#include "base/strview.h"
#include "net/dial.h"

namespace qv::inputs::hostobject::cloud {

namespace {

std::string LinesToBlanks(std::string_view s) {
  return absl::StrReplaceAll(base::ToAbsl(s), {{"\n", " "}});
}

absl::Status Errno(std::string_view what) {
  return absl::UnavailableError(absl::StrCat(base::ToAbsl(what), ": ", std::strerror(errno)));
}

}  // namespace

MetaClient::MetaClient(MetaClientOptions options) : opts_(std::move(options)) {
  if (!opts_.log) opts_.log = base::SLogger("hostobject");
  net::Options o = net::NewOptions();
  o.MaxResponseBodySize = opts_.max_body_size;
  o.Logger = opts_.log;
  // Never reuse a connection, even from a service that keeps it open.
  o.IdleConnTimeout = absl::Nanoseconds(1);
  http_ = net::Cli(&o);
  http_->SetTimeout(opts_.timeout);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The watchers start last because a signal that is already closed can lead to CancelAll at once,
  // which uses wake_fd_.
  for (const base::Sem* s : {opts_.stop, opts_.exit}) {
    if (s) watchers_.emplace_back([this, s] { Watch(*s); });
  }
}

MetaClient::~MetaClient() {
  {
    // Setting the flag under the lock keeps a watcher from missing the notify between its check
    // and its wait. The join must come before closing wake_fd_, since a watcher may still be
    // writing to it.
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  watchers_.clear();  // joins
  if (wake_fd_ >= 0) close(wake_fd_);
}

void MetaClient::Watch(const base::Sem& sem) {
  std::unique_lock lock(mu_);
  sem.Wait(lock, cv_, [this] { return closing_; });
  if (closing_) return;
  // CancelAll takes mu_ itself, and std::mutex cannot be locked twice by one thread.
  lock.unlock();
  CancelAll();
}

void MetaClient::CancelAll() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  // shutdown acts on the connection, not on the descriptor, so using the duplicate also cuts off
  // the one the HTTP client holds.
  for (int fd : live_) shutdown(fd, SHUT_RDWR);
  if (wake_fd_ >= 0) {
    // Nothing reads this counter back, so the eventfd stays readable and later polls see the
    // cancel too.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof(one));
  }
}

bool MetaClient::Cancelled() {
  // The signals are asked directly as well, since a watcher may not have run yet.
  if (StopClosed() || ExitClosed()) return true;
  std::lock_guard lock(mu_);
  return cancelled_;
}

absl::StatusOr<int> MetaClient::ConnectOne(const std::string& ip, std::string_view port,
                                           absl::Time deadline) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int p = 0;
  for (char c : port) p = p * 10 + (c - '0');
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
      inet_pton(AF_INET, ip.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(p));
    len = sizeof(sockaddr_in);
  } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
             inet_pton(AF_INET6, ip.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(p));
    len = sizeof(sockaddr_in6);
  } else {
    return absl::InvalidArgumentError(absl::StrCat("bad address ", ip));
  }
  // Non-blocking, so that connect returns at once and the wait below can heed both the deadline
  // and a cancel.
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno("socket");
  // The HTTP client may close fd at a moment unknown here, after which its number can be reused.
  // The duplicate's number stays reserved until clientDo closes it, so CancelAll cannot hit an
  // unrelated descriptor.
  int watch = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watch < 0) {
    close(fd);
    return Errno("dup");
  }
  {
    std::lock_guard lock(mu_);
    // Check and insert share one lock with CancelAll: a socket is either refused here or already
    // in live_ when the shutdowns run.
    if (cancelled_) {
      close(fd);
      close(watch);
      return absl::CancelledError("metadata read stopped");
    }
    live_.insert(watch);
  }
  auto fail = [&](absl::Status s) -> absl::StatusOr<int> {
    close(fd);  // the duplicate stays registered until the request ends
    return s;
  };
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS)
      return fail(Errno(absl::StrCat("dial tcp ", net::JoinHostPort(ip, port))));
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      absl::Duration left = deadline - absl::Now();
      if (left <= absl::ZeroDuration()) return fail(absl::DeadlineExceededError("i/o timeout"));
      // The conversion cuts off fractions, so 0.4 ms left would become 0 and make the loop spin;
      // adding 1 makes it wait 1 ms. The cap keeps the value within int.
      int ms = static_cast<int>(std::min<int64_t>(absl::ToInt64Milliseconds(left) + 1, 1 << 30));
      // Without an eventfd only the socket is polled, and fds[1].revents keeps its initial 0.
      int n = poll(fds, wake_fd_ >= 0 ? 2 : 1, ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(Errno("poll"));
      if (n > 0 && (fds[1].revents & POLLIN)) {
        return fail(absl::CancelledError("metadata read stopped"));
      }
      if (n > 0 && fds[0].revents) break;
    }
    // Readiness only says that the connect has ended; SO_ERROR tells whether it worked. The code
    // is put into errno because Errno reads it from there.
    int err = 0;
    socklen_t elen = sizeof(err);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (err != 0) {
      errno = err;
      return fail(Errno(absl::StrCat("dial tcp ", net::JoinHostPort(ip, port))));
    }
  }
  return fd;
}

// Tries the addresses in turn and returns the first socket that connects. If none does, the error
// is that of the first address, even when a later one ended the loop. A cancel or a passed
// deadline stops the loop, as it would defeat the remaining addresses too.
absl::StatusOr<int> MetaClient::Dial(const net::DialInfo& info, std::string_view address) {
  absl::StatusOr<std::pair<std::string, std::string>> hp = net::SplitHostPort(address);
  if (!hp.ok()) return hp.status();
  absl::StatusOr<std::vector<std::string>> ips = net::LookupHost(hp->first, info.deadline);
  if (!ips.ok()) return ips.status();
  absl::Status first = absl::UnavailableError("no address");
  for (size_t i = 0; i < ips->size(); ++i) {
    absl::StatusOr<int> fd = ConnectOne((*ips)[i], hp->second, info.deadline);
    if (fd.ok()) return fd;
    if (i == 0) first = fd.status();
    if (absl::IsCancelled(fd.status()) || absl::IsDeadlineExceeded(fd.status())) break;
  }
  return first;
}

std::optional<std::string> MetaClient::clientDo(net::Request request) {
  if (Cancelled()) return std::nullopt;
  // Copied for the log message, because the request is moved away below.
  std::string url = request.url;
  request.dial = [this](const net::DialInfo& info, std::string_view address) {
    return Dial(info, address);
  };
  // A redirect thus arrives as its own 3xx status and counts as a failed read below.
  request.follow_redirects = false;
  request.max_body_size = opts_.max_body_size;
  net::SetHeader(&request.headers, "Connection", "close");
  absl::StatusOr<net::Response> resp = http_->Do(std::move(request));
  {
    // The request's sockets are gone: drop their duplicates.
    std::lock_guard lock(mu_);
    for (int fd : live_) close(fd);
    live_.clear();
  }
  if (!resp.ok()) {
    opts_.log->Warnf("this maybe not a cloud node: %s, ignored",
                     base::Quote(base::ToStd(resp.status().message())));
    return std::nullopt;
  }
  if (resp->status_code != 200) {
    opts_.log->Warnf("request %s got status code %d", base::Quote(url), resp->status_code);
    return std::nullopt;
  }
  return std::move(resp->body);
}

std::optional<std::string> MetaClient::metadataGet(std::string_view url) {
  net::Request r;
  r.url = std::string(url);
  return clientDo(std::move(r));
}

std::string MetaClient::metaGet(std::string_view url) {
  std::optional<std::string> body = metadataGet(url);
  // An empty body gives "", not "-", so callers can tell an empty answer from a failed read.
  return body ? LinesToBlanks(*body) : "-";
}

std::optional<std::string> MetaClient::metadataGetToken(const AuthConfig& auth) {
  absl::Duration ttl = auth.TokenTTL;
  // Any value out of range becomes the maximum, not the nearest bound: 0 asks for MaxTokenTTL, not
  // for the shortest lifetime.
  if (ttl <= absl::ZeroDuration() || ttl > auth.MaxTokenTTL) {
    opts_.log->Warnf("token ttl must be between 0 and %s", gotext::DurationString(auth.MaxTokenTTL));
    ttl = auth.MaxTokenTTL;
  }
  net::Request r;
  r.method = "PUT";
  r.url = auth.TokenURL;
  // The services count whole seconds from 1 on.
  r.headers.emplace_back(auth.TTLHeader,
                         absl::StrCat(std::max<int64_t>(1, absl::ToInt64Seconds(ttl))));
  return clientDo(std::move(r));
}

std::string MetaClient::metaGetV2(std::string_view url, const AuthConfig& auth) {
  net::Request r;
  r.url = std::string(url);
  if (auth.Enable) {
    // The token is fetched anew for each read and not kept, so a read with a token costs two
    // requests, each under its own timeout.
    if (std::optional<std::string> token = metadataGetToken(auth)) {
      r.headers.emplace_back(auth.AuthHeader, *token);
    }
  }
  std::optional<std::string> body = clientDo(std::move(r));
  return body ? LinesToBlanks(*body) : "-";
}

std::optional<std::string> MetaClient::metadataGetByHeader(std::string_view url) {
  net::Request r;
  r.url = std::string(url);
  r.headers.emplace_back("Metadata", "true");
  return clientDo(std::move(r));
}

std::string MetaClient::metadataGetByHeaderGCP(std::string_view url) {
  net::Request r;
  r.url = std::string(url);
  r.headers.emplace_back("Metadata-Flavor", "Google");
  std::optional<std::string> body = clientDo(std::move(r));
  if (!body) return "-";
  // Only the ends are trimmed: "a\nb\n" becomes "a b ", then "a b".
  return std::string(absl::StripAsciiWhitespace(LinesToBlanks(*body)));
}

}  // namespace qv::inputs::hostobject::cloud
