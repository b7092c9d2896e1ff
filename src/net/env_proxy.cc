#include "net/env_proxy.h"

#include <cstdlib>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/go_quote.h"
#include "net/dial.h"
#include "web/netip.h"
#include "base/strview.h"

namespace qv::net {
namespace {

std::string FirstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

bool IsTLSScheme(std::string_view scheme) { return scheme == "https" || scheme == "wss"; }

absl::StatusOr<web::URL> ParseProxy(std::string_view value) {
  absl::StatusOr<web::URL> u = value.find("://") == std::string_view::npos
                              ? web::ParseURL(absl::StrCat("http://", base::ToAbsl(value)))
                              : web::ParseURL(value);
  if (!u.ok() || u->host.empty()) return absl::InvalidArgumentError("invalid proxy address");
  if (absl::Status s = CheckProxyScheme(*u); !s.ok()) return s;
  return u;
}

// One NO_PROXY entry, as host (or prefix) and an optional port.
struct Exemption {
  bool all = false;
  std::optional<web::IPPrefix> prefix;
  std::optional<web::IPAddr> ip;
  std::string domain;  // with a leading "."
  bool domain_itself = false;
  std::string port;

  bool Matches(const std::string& host, const std::optional<web::IPAddr>& host_ip,
               const std::string& host_port) const {
    if (all) return true;
    if (!port.empty() && port != host_port) return false;
    if (prefix) return host_ip && prefix->Contains(host_ip->Unmap());
    if (ip) return host_ip && host_ip->Unmap() == ip->Unmap();
    return absl::EndsWith(host, domain) || (domain_itself && host == domain.substr(1));
  }
};

std::optional<Exemption> ParseExemption(std::string entry) {
  Exemption e;
  if (entry == "*") {
    e.all = true;
    return e;
  }
  if (entry.find('/') != std::string::npos) {
    absl::StatusOr<web::IPPrefix> p = web::ParsePrefix(entry);
    if (!p.ok()) return std::nullopt;
    e.prefix = *p;
    return e;
  }
  std::string host = entry;
  if (absl::StatusOr<std::pair<std::string, std::string>> hp = SplitHostPort(entry); hp.ok()) {
    host = hp->first;
    e.port = hp->second;
  } else if (absl::StartsWith(entry, "[") && absl::EndsWith(entry, "]")) {
    host = entry.substr(1, entry.size() - 2);
  }
  if (host.empty()) return std::nullopt;
  if (absl::StatusOr<web::IPAddr> ip = web::ParseAddr(host); ip.ok()) {
    e.ip = *ip;
    return e;
  }
  if (absl::StartsWith(host, "*.")) host.erase(0, 1);
  e.domain_itself = host[0] != '.';
  e.domain = e.domain_itself ? "." + host : host;
  return e;
}

bool Exempt(std::string_view no_proxy, const web::URL& target) {
  std::string host = absl::AsciiStrToLower(target.host);
  std::optional<web::IPAddr> host_ip;
  if (absl::StatusOr<web::IPAddr> ip = web::ParseAddr(host); ip.ok()) host_ip = *ip;
  std::string port = target.port.empty() ? (IsTLSScheme(target.scheme) ? "443" : "80") : target.port;
  for (absl::string_view raw : absl::StrSplit(base::ToAbsl(no_proxy), ',')) {
    std::string entry = absl::AsciiStrToLower(absl::StripAsciiWhitespace(raw));
    if (entry.empty()) continue;
    std::optional<Exemption> e = ParseExemption(std::move(entry));
    if (e && e->Matches(host, host_ip, port)) return true;
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromProcess() {
  return {FirstSet("HTTP_PROXY", "http_proxy"), FirstSet("HTTPS_PROXY", "https_proxy"),
          FirstSet("NO_PROXY", "no_proxy")};
}

absl::StatusOr<std::optional<web::URL>> ProxyFor(const ProxyEnvironment& env, const web::URL& target) {
  const std::string& value = IsTLSScheme(target.scheme) ? env.https_proxy : env.http_proxy;
  if (value.empty() || Exempt(env.no_proxy, target)) return std::nullopt;
  absl::StatusOr<web::URL> proxy = ParseProxy(value);
  if (!proxy.ok()) return proxy.status();
  return std::optional<web::URL>(*std::move(proxy));
}

absl::Status CheckProxyScheme(const web::URL& proxy) {
  if (proxy.scheme == "http") return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrCat("proxy scheme ", base::Quote(proxy.scheme), " is not supported, use http"));
}

}  // namespace qv::net
