#pragma once
// Builds the agent's router from one server start's settings: the global
// middleware (X-Quorvel, access log, panic recovery, CORS, white list), the
// not-found page, the registered routes and the built-in route table.

#include <memory>
#include <string>
#include <vector>

#include "httpapi/context.h"
#include "httpapi/router.h"
#include "httpapi/server_conf.h"

namespace qv::httpapi {

// Changes *conf: the registered routes' paths are added to its public_apis
// when the white list is on.
std::shared_ptr<const Router> SetupRouter(HttpServerConf* conf);

// The middleware, also usable alone.
Handler SetQVInfo();
Handler Recovery();
Handler CORSMiddleware(std::vector<std::string> allowed_origins);
Handler APIWhiteListMiddleware(const std::vector<std::string>& entries);
Handler Page404();

// A unix-socket peer ("@") or a loopback address, and no forwarding header.
bool IsLoopbackClient(const Request& r);

}  // namespace qv::httpapi
