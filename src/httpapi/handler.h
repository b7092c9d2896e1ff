#pragma once
// The API handler contract. An APIHandler returns a result or an error; the
// wrapper mounts it on the router: rate limit, the {"content": ...} envelope
// (or the bare value), error bodies and the API metrics. LimiterMiddleware
// gives plain router handlers the same limiting and metrics.
//
// Path parameters are read from the Context (c.Param("category")). The extras
// bound at mount time are shared by every request of the route and must be
// safe for concurrent use.

#include <any>
#include <memory>
#include <optional>
#include <vector>

#include "web/http_error.h"
#include "httpapi/context.h"

namespace qv::httpapi {

struct ApiResult {
  web::Content content;  // kNone: status 200 and no body
  std::optional<web::Error> error;

  static ApiResult Ok(web::Content c = web::Content::None()) { return {std::move(c), {}}; }
  static ApiResult Fail(web::Error e) { return {web::Content::None(), std::move(e)}; }
};

using Extras = std::vector<std::any>;
using APIHandler = std::function<ApiResult(Context&, const Extras&)>;

// Per-request rate limit; implementations are thread-safe.
class RequestLimiter {
 public:
  virtual ~RequestLimiter() = default;
  // True when the request is over the limit; may add rate headers.
  virtual bool Limited(Context& c) = 0;
  virtual void OnLimit(Context& c) {}
};

// A token bucket per client address: `rate` requests per second, bursts of
// `burst`; a client's bucket is dropped after `ttl` without requests.
std::shared_ptr<RequestLimiter> NewRequestLimiter(double rate, int burst, absl::Duration ttl);

struct HandlerWrapper {
  bool WrappedResponse = true;  // false: results are written bare

  Handler RawHTTPWrapper(std::shared_ptr<RequestLimiter> limiter, APIHandler handler,
                         Extras extras = {}) const;
};

Handler LimiterMiddleware(std::shared_ptr<RequestLimiter> limiter);

// The status an error is counted with: its own for an HttpError, its embedded
// one's for a MsgError, else 500 (also for a wrapped HttpError).
int GetStatusCode(const web::Error& err);

}  // namespace qv::httpapi
