#pragma once
// The CONNECT exchange that opens a tunnel through an HTTP proxy, shared by
// the HTTP transport and the websocket dialer. Includes Beast: for .cc files
// only.

#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "absl/status/status.h"
#include "web/url.h"

namespace qv::net {

// "CONNECT host:port HTTP/1.1" with its Host header and, when the proxy URL
// carries user info, Proxy-Authorization.
boost::beast::http::request<boost::beast::http::empty_body> TunnelRequest(
    const web::URL& proxy, std::string_view address);

// "Basic <base64 user:password>", or "" when the proxy URL has no user info.
std::string ProxyAuthorization(const web::URL& proxy);

// OK for 200; else "proxy refused the tunnel: <status>".
absl::Status TunnelResult(unsigned status);

}  // namespace qv::net
