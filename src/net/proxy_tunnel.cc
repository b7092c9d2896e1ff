/*
 * Builds the CONNECT request for a proxy tunnel and judges the proxy's answer by its status code
 * alone.
 */
#include "net/proxy_tunnel.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "base/strview.h"

namespace qv::net {

namespace http = boost::beast::http;

http::request<http::empty_body> TunnelRequest(const web::URL& proxy, std::string_view address) {
  const boost::beast::string_view target(address.data(), address.size());
  // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
  http::request<http::empty_body> req{http::verb::connect, target, 11};
  req.set(http::field::host, target);
  if (std::string auth = ProxyAuthorization(proxy); !auth.empty()) {
    req.set(http::field::proxy_authorization, auth);
  }
  return req;
}

std::string ProxyAuthorization(const web::URL& proxy) {
  if (!proxy.HasUser()) return "";
  // User "a" with password "b" joins to "a:b" and gives "Basic YTpi".
  return absl::StrCat("Basic ", absl::Base64Escape(absl::StrCat(proxy.user, ":", proxy.password)));
}

// Other 2xx codes count as a refusal too: 204 gives an Unavailable error.
absl::Status TunnelResult(unsigned status) {
  if (status == 200) return absl::OkStatus();
  return absl::UnavailableError(absl::StrCat("proxy refused the tunnel: ", status));
}

}  // namespace qv::net
