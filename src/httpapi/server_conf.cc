/*
 * Derives a request limiter, with its burst size, from the rate settings.
 */
#include "httpapi/server_conf.h"

#include <cmath>

#include "httpapi/handler.h"

namespace qv::httpapi {

std::shared_ptr<RequestLimiter> LimiterFromOptions(const APIOptions& api) {
  if (api.request_rate_limit <= 0) return nullptr;
  // Rounding up keeps a fractional rate's default burst at least 1: 0.5 gives 1, not 0.
  int burst = api.request_rate_limit_burst > 0
                  ? api.request_rate_limit_burst
                  : static_cast<int>(std::ceil(api.request_rate_limit));
  return NewRequestLimiter(api.request_rate_limit, burst, api.request_rate_limit_ttl);
}

}  // namespace qv::httpapi
