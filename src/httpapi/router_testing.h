#pragma once
// For tests: requests served by a router without sockets, the peer address
// chosen by the test.

#include <string>
#include <string_view>

#include "httpapi/context.h"
#include "httpapi/router.h"

namespace qv::httpapi {

struct Reply {
  int status;
  std::string body;
  Response raw;
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : raw.headers) {
      if (k == name) return v;
    }
    return "<none>";
  }
};

inline Request Req(std::string method, std::string path, std::string peer = "127.0.0.1") {
  Request r;
  r.method = std::move(method);
  size_t q = path.find('?');
  r.path = path.substr(0, q);
  if (q != std::string::npos) r.raw_query = path.substr(q + 1);
  r.peer = std::move(peer);
  r.host = "localhost";
  return r;
}

inline Reply Serve(const Router& router, Request r) {
  Context c(std::move(r));
  router.Serve(c);
  return {c.response().status, c.response().body, c.response()};
}

}  // namespace qv::httpapi
