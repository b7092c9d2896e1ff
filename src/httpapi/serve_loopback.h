#pragma once
// For tests: serves `server` on a fresh ephemeral loopback listener in the
// thread `serving`, which ends once the server is shut down. Gives the port.
// RegisterEchoRoute adds POST /echo, which answers with the request body.

#include <thread>

#include "absl/status/statusor.h"
#include "gtest/gtest.h"
#include "httpapi/listener.h"
#include "httpapi/route_registry.h"
#include "httpapi/server.h"

namespace qv::httpapi {

inline void RegisterEchoRoute() {
  RegHTTPRoute("POST", "/echo", [](Context& c, const Extras&) {
    return ApiResult::Ok(web::Content::Bytes(c.request().body));
  });
}

inline absl::StatusOr<int> ServeOnLoopback(Server& server, std::thread* serving) {
  auto l = InitListener("127.0.0.1:0");
  if (!l.ok()) return l.status();
  const int port = l->Port();
  *serving = std::thread(
      [&server, l = std::move(*l)]() mutable { EXPECT_TRUE(IsServerClosed(server.Serve(l))); });
  return port;
}

}  // namespace qv::httpapi
