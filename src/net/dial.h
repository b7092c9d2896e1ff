#pragma once
// Small network services: a TCP reachability probe, the plain dialer of the
// HTTP transport, a dialer over a caching resolver, and the client address of
// an HTTP request as forwarding proxies report it.

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "net/http.h"
#include "net/options.h"

namespace qv::net {

// Opens a TCP connection to host:port ([host]:port for an IPv6 literal)
// within `timeout` and closes it at once.
absl::Status RawConnect(std::string_view host, std::string_view port, absl::Duration timeout);

// Looks the host up (each address once, in the resolver's order) and
// connects to the addresses in turn; the trace's lookup and connect hooks run.
DialFunc PlainDialer(absl::Duration connect_timeout, absl::Duration keep_alive);

// A dialer over its own resolver cache: a host is looked up once (within
// lookup_timeout) and then served from the cache, which a background thread
// refreshes every `refresh`. Addresses are tried in random order, 30 s connect
// time-out and keep-alive each. The thread stops when the last copy of the
// returned function goes.
absl::StatusOr<DialFunc> GetDNSCacheDialContext(absl::Duration refresh,
                                                absl::Duration lookup_timeout);

// The host part of the first "host:port" item (or bare IP address) in
// X-Forwarded-For, X-Real-Ip, Proxy-Client-Ip, in that order; else the host of
// `peer` ("host:port"); else "".
std::string RemoteAddr(const Headers& headers, std::string_view peer);

// "host:port" -> host and port; an IPv6 host in brackets.
absl::StatusOr<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);
// host:port, the host in brackets when it holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Addresses of `host` (an IP literal is its own address), within `deadline`.
absl::StatusOr<std::vector<std::string>> LookupHost(std::string_view host, absl::Time deadline);
// Connects to ip:port before `deadline`; TCP keep-alive every `keep_alive`
// when > 0. Returns the descriptor.
absl::StatusOr<int> DialTCP(std::string_view ip, std::string_view port, absl::Time deadline,
                            absl::Duration keep_alive);

// Tries the addresses in order; the first connection that opens, else the
// first failure. The trace's connect hooks run around every try.
absl::StatusOr<int> DialFirst(const std::vector<std::string>& ips, std::string_view port,
                              absl::Time deadline, absl::Duration keep_alive,
                              const ClientTrace* trace);

}  // namespace qv::net
