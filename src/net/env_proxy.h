#pragma once
// The proxy that the environment names for a connection, as command-line
// tools read HTTP_PROXY, HTTPS_PROXY and NO_PROXY (each also in lower case,
// the upper-case name first). Used where a link must follow the host's proxy
// settings (the control application's websocket links); the HTTP client
// itself never reads the environment (see options.h).
//
// A plain target ("http", "ws") takes HTTP_PROXY, a TLS target ("https",
// "wss") HTTPS_PROXY. A proxy value without a scheme is read as "http://...".
// NO_PROXY is a comma-separated list of entries, each one of: "*" (no proxy
// for anything), an IP address or CIDR prefix, a domain name (matching the
// name and its sub-domains; with a leading "." or "*." only sub-domains),
// any of these but the prefix with ":port". Matching ignores case. Nothing is
// exempt on its own: a loopback target is tunnelled too unless NO_PROXY
// names it.

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "web/url.h"

namespace qv::net {

struct ProxyEnvironment {
  std::string http_proxy, https_proxy, no_proxy;

  // The variables of this process, read now.
  static ProxyEnvironment FromProcess();
};

// The proxy for a connection to `target` (scheme, host and port of an
// absolute URL), or none. A proxy value that does not read as a URL is the
// error "invalid proxy address" (the value is not repeated: it may carry a
// password); a scheme other than http is CheckProxyScheme's error.
absl::StatusOr<std::optional<web::URL>> ProxyFor(const ProxyEnvironment& env, const web::URL& target);

// "proxy scheme \"socks5\" is not supported, use http" for any scheme but http.
absl::Status CheckProxyScheme(const web::URL& proxy);

}  // namespace qv::net
