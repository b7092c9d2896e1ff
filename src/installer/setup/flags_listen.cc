/*
 * Normalizes the public API list and works out the HTTP listen address. loadHTTPServerSet passes
 * the configured address to DeriveHTTPListen, which resolves it, lets the flags override its host
 * or port, and has CheckHTTPListen judge the combination before anything is stored. An address
 * that does not resolve is kept with a warning, while a combination that is refused is an error.
 */
#include <arpa/inet.h>
#include <netdb.h>

#include <optional>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/go_quote.h"
#include "installer/setup/flag_steps.h"
#include "installer/setup/texts.h"

namespace qv::installer::setup {
namespace {

struct TCPAddr {
  std::string ip;  // empty when the address names no host
  int port = 0;
};

// "host:port" with an optional bracketed host; the port may be a service name.
std::optional<std::pair<std::string, std::string>> SplitHostPort(const std::string& addr) {
  // Splitting at the last colon leaves the colons of an IPv6 host on the left: "[::1]:80" gives
  // "::1" and "80". The same address without brackets is rejected below, because its end could be
  // either part of the host or a port.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    // A lone "[" fails this test too, so the subtraction below always works on at least two
    // characters.
    if (host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;
  }
  return std::make_pair(host, port);
}

// The host resolved to an address, IPv4 preferred.
std::optional<TCPAddr> ResolveTCPAddr(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const char* host = hp->first.empty() ? nullptr : hp->first.c_str();
  if (host == nullptr) hints.ai_flags = AI_PASSIVE;
  // getaddrinfo needs a host or a service, so an empty port is passed as "0" in case the host is
  // empty as well.
  if (getaddrinfo(host, hp->second.empty() ? "0" : hp->second.c_str(), &hints, &res) != 0)
    return std::nullopt;
  // The first result stands unless an IPv4 one turns up anywhere in the list.
  const addrinfo* pick = res;
  for (const addrinfo* a = res; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  TCPAddr out;
  char text[INET6_ADDRSTRLEN] = {};
  if (pick->ai_family == AF_INET) {
    auto* sin = reinterpret_cast<const sockaddr_in*>(pick->ai_addr);
    out.port = ntohs(sin->sin_port);
    // For an empty host the resolver returns the wildcard address. Leaving the text empty keeps
    // ":80" without a host instead of turning it into an explicit address.
    if (host) inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  } else {
    auto* sin6 = reinterpret_cast<const sockaddr_in6*>(pick->ai_addr);
    out.port = ntohs(sin6->sin6_port);
    if (host) inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
  }
  out.ip = text;
  freeaddrinfo(res);
  return out;
}

}  // namespace

void loadHTTPPublicAPIs(const InstallerArgs& args, config::Config& cfg) {
  std::vector<std::string> apis;
  // For example "v1/a, ,/b" becomes "/v1/a" and "/b": blanks are trimmed, empty pieces skipped and
  // a missing slash added. The result replaces the configured list, even when nothing is left.
  for (absl::string_view piece : absl::StrSplit(args.HTTPPublicAPIs, ',')) {
    std::string api(absl::StripAsciiWhitespace(piece));
    if (api.empty()) continue;
    if (api.front() != '/') api.insert(0, "/");
    apis.push_back(api);
  }
  if (!cfg.HTTPAPI) cfg.HTTPAPI.emplace();
  cfg.HTTPAPI->PublicAPIs = apis;
  UpgradeLog()->Infof("set PublicAPIs to %s", absl::StrJoin(apis, ","));
}

absl::Status CheckHTTPListen(const std::string& host, int port) {
  const std::string listen = JoinHostPort(host, port);
  if (port < 1 || port > 65535) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "invalid HTTP listen %s: port %d is not in 1..65535", base::Quote(listen), port));
  }
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  if (bare.empty()) return absl::OkStatus();
  // An IPv6 buffer is large enough for either family; only the parse result is used.
  in6_addr ip;
  if (inet_pton(AF_INET, bare.c_str(), &ip) == 1 || inet_pton(AF_INET6, bare.c_str(), &ip) == 1)
    return absl::OkStatus();
  // Comparing with the unbracketed text refuses a bracketed name such as "[abc]", since brackets
  // are accepted only around an IP address. The limits of 253 and 63 characters are those of DNS
  // names and labels.
  bool name = bare.size() <= 253 && host == bare;
  for (absl::string_view label : absl::StrSplit(bare, '.')) {
    // Empty labels rule out "a..b" and also a trailing dot.
    name =
        name && !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-';
    for (char c : label) name = name && (absl::ascii_isalnum(c) || c == '-' || c == '_');
  }
  if (name) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrFormat("invalid HTTP listen %s: %s is not a host name or an IP address",
                      base::Quote(listen), base::Quote(host)));
}

std::string JoinHostPort(const std::string& host, int port) {
  // "::1" with port 80 becomes "[::1]:80"; a host that already has its brackets is not wrapped
  // again.
  if (host.find(':') != std::string::npos && host.front() != '[')
    return absl::StrFormat("[%s]:%d", host, port);
  return absl::StrFormat("%s:%d", host, port);
}

absl::StatusOr<std::optional<std::string>> DeriveHTTPListen(InstallerArgs& args,
                                                            const std::string& current) {
  std::optional<TCPAddr> addr = ResolveTCPAddr(current);
  if (!addr) return std::nullopt;
  // The flag's port comes first, then the configured one. If both are 0 the result is 0, which
  // CheckHTTPListen refuses.
  const int port = args.HTTPPort == 0 && addr->port != 0 ? addr->port : args.HTTPPort;
  const std::string host = args.HTTPListen.empty() ? addr->ip : args.HTTPListen;
  if (absl::Status st = CheckHTTPListen(host, port); !st.ok()) return st;
  // Written back only after the check, so a refused combination leaves the arguments unchanged.
  args.HTTPPort = port;
  args.HTTPListen = host;
  return JoinHostPort(host, port);
}

absl::Status loadHTTPServerSet(InstallerArgs& args, config::Config& cfg) {
  if (!cfg.HTTPAPI) cfg.HTTPAPI.emplace();
  absl::StatusOr<std::optional<std::string>> listen = DeriveHTTPListen(args, cfg.HTTPAPI->Listen);
  if (!listen.ok()) return listen.status();
  auto log = UpgradeLog();
  // Must be tested before the double dereference below, which needs both an OK status and a value.
  // The flags have no effect in this case.
  if (!listen->has_value()) {
    log->Warnf("invalid lagacy HTTP listen %s", base::Quote(cfg.HTTPAPI->Listen));
    return absl::OkStatus();
  }
  cfg.HTTPAPI->Listen = **listen;
  log->Infof("set HTTP listen to %s", cfg.HTTPAPI->Listen);
  return absl::OkStatus();
}

}  // namespace qv::installer::setup
