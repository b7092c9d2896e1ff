#pragma once
// The small built-in routes: GET /v1/ntp (bare {"timestamp_sec"}), GET
// /v1/ping (version, uptime, host, commit), GET /restart (token-checked agent
// reload, answered before the reload runs) and GET /metrics.

#include <any>
#include <memory>
#include <optional>
#include <vector>

#include "web/http_error.h"
#include "httpapi/handler.h"
#include "httpapi/server_conf.h"

namespace qv::httpapi {

ApiResult APINTP(Context& c, const Extras& extras);
ApiResult APIPing(Context& c, const Extras& extras);
ApiResult APIRestart(Context& c, const Extras& extras);

// The restart contract; the route's one extra is a shared_ptr<IAPIRestart>.
class IAPIRestart {
 public:
  virtual ~IAPIRestart() = default;
  virtual std::optional<web::Error> CheckToken(const Request& r) = 0;
  virtual std::optional<web::Error> RestartQuorvel() = 0;
};

std::any NewAPIRestartImpl(const HttpServerConf& conf);

// Accepts only a "token" query value equal to the first non-empty endpoint
// token (compared in constant time); otherwise "invalid token" (403).
std::optional<web::Error> CheckTokens(const std::vector<std::string>& tokens, const Request& r);

// The process registry in the text exposition format, or as delimited
// MetricFamily messages when the Accept header asks for them; gzip-compressed
// when the client accepts gzip.
void HTTPMetricsHandler(Context& c);

}  // namespace qv::httpapi
