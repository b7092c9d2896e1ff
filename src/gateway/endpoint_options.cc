/*
 * Builds the options that configure an endpoint. Every builder captures its argument by value and
 * returns a closure that writes it into an EndpointSettings when run, so range checks happen then
 * and not in the builder. The closures copy from their captures rather than move, so one option
 * can be applied repeatedly. When two options write the same field, the one run last wins, while
 * headers accumulate key by key.
 */
#include "base/logger.h"
#include "gateway/endpoint.h"
#include "net/quote.h"

namespace qv::gateway {

EndpointOption WithOwner(std::string owner) {
  return [owner = std::move(owner)](EndpointSettings* s) { s->owner = owner; };
}

EndpointOption WithProxy(std::string proxy) {
  return [proxy = std::move(proxy)](EndpointSettings* s) { s->proxy = proxy; };
}

EndpointOption WithInsecureSkipVerify(bool on) {
  return [on](EndpointSettings* s) { s->insecure_skip_verify = on; };
}

EndpointOption WithAPIs(std::vector<std::string> apis) {
  return [apis = std::move(apis)](EndpointSettings* s) { s->apis = apis; };
}

EndpointOption WithHTTPHeaders(std::map<std::string, std::string> headers) {
  return [headers = std::move(headers)](EndpointSettings* s) {
    for (const auto& [k, v] : headers) {
      if (v.empty()) {
        base::SLogger("endpoint")->Warnf("ignore empty value on header %s", net::Quote(k));
        continue;
      }
      s->http_headers[k] = v;
    }
  };
}

EndpointOption WithHTTPTimeout(absl::Duration timeout) {
  return [timeout](EndpointSettings* s) {
    if (timeout > absl::ZeroDuration()) s->http_timeout = timeout;
  };
}

EndpointOption WithHTTPTrace(bool on) {
  return [on](EndpointSettings* s) { s->http_trace = on; };
}

EndpointOption WithMaxHTTPIdleConnectionPerHost(int64_t n) {
  return [n](EndpointSettings* s) {
    if (n > 0) s->max_http_idle_connection_per_host = n;
  };
}

EndpointOption WithMaxHTTPConnections(int64_t n) {
  return [n](EndpointSettings* s) {
    if (n > 0) s->max_http_connections = n;
  };
}

EndpointOption WithHTTPIdleTimeout(absl::Duration timeout) {
  return [timeout](EndpointSettings* s) {
    if (timeout > absl::ZeroDuration()) s->http_idle_timeout = timeout;
  };
}

EndpointOption WithMaxRetryCount(int64_t n) {
  return [n](EndpointSettings* s) {
    // Out of range is handled two ways: 0 leaves the earlier value in place, while 25 is cut to
    // kMaxMaxRetryCount.
    if (n >= 1) s->max_retry_count = std::min(n, kMaxMaxRetryCount);
  };
}

EndpointOption WithRetryDelay(absl::Duration delay) {
  return [delay](EndpointSettings* s) {
    // Zero counts as a valid delay here, whereas the timeouts above treat it as not given.
    if (delay >= absl::ZeroDuration()) s->retry_delay = delay;
  };
}

}  // namespace qv::gateway
