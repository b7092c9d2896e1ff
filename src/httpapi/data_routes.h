#pragma once
// Mounts the data-facing built-in routes of one server start: the write
// route, the gateway proxies, the last-error and election reports (each an
// enveloped API handler behind the server's limiter) and the six global tag
// routes (plain handlers behind the limiter middleware).

#include "httpapi/router.h"
#include "httpapi/server_conf.h"

namespace qv::httpapi {

void MountDataRoutes(Router* router, const HttpServerConf& conf);

}  // namespace qv::httpapi
