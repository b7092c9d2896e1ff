#pragma once
// For tests: a loopback HTTP proxy that only opens CONNECT tunnels. It
// records each tunnel request and relays the tunnel to one fixed upstream
// address, whatever host the request names, so a test can name a host that
// is reachable only through the proxy. Other methods get 405; Refuse makes
// it answer CONNECT with a status of the test's choice.

#include <memory>
#include <string>
#include <vector>

#include "net/http.h"

namespace qv::net::testing {

struct TunnelRequest {
  std::string target;  // "host:port" as the client asked for it
  Headers headers;
};

class ConnectProxy {
 public:
  // Relays every tunnel to `upstream` ("127.0.0.1:port").
  explicit ConnectProxy(std::string upstream);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string URL() const;
  std::vector<TunnelRequest> Requests() const;
  // Answers the next CONNECT requests with `status` and no tunnel.
  void Refuse(int status);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::net::testing
