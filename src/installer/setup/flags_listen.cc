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
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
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
  if (getaddrinfo(host, hp->second.empty() ? "0" : hp->second.c_str(), &hints, &res) != 0)
    return std::nullopt;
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

void loadHTTPServerSet(InstallerArgs& args, config::Config& cfg) {
  if (!cfg.HTTPAPI) cfg.HTTPAPI.emplace();
  std::optional<TCPAddr> addr = ResolveTCPAddr(cfg.HTTPAPI->Listen);
  auto log = UpgradeLog();
  if (!addr) {
    log->Warnf("invalid lagacy HTTP listen %s", base::Quote(cfg.HTTPAPI->Listen));
    return;
  }
  if (args.HTTPPort == 0 && addr->port != 0) args.HTTPPort = addr->port;
  if (args.HTTPListen.empty()) args.HTTPListen = addr->ip;
  cfg.HTTPAPI->Listen = absl::StrFormat("%s:%d", args.HTTPListen, args.HTTPPort);
  log->Infof("set HTTP listen to %s", cfg.HTTPAPI->Listen);
}

}  // namespace qv::installer::setup
