/*
 * Puts rate limiting and API metrics around request handlers. RawHTTPWrapper runs a handler and
 * renders its result or error itself, while LimiterMiddleware hands control on and reads the
 * status afterwards. Both first go through the same refusal step, which renders the error, aborts
 * the chain and records the 429, so the caller only has to return. The limiter behind it keeps one
 * token bucket per peer under a mutex.
 */
#include "httpapi/handler.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "base/token_bucket.h"
#include "httpapi/api_errors.h"
#include "httpapi/api_metrics.h"

namespace qv::httpapi {
namespace {

constexpr std::string_view kUnknown = "unknown";

// Refuses the request when the limiter says so; true when refused.
bool RefuseOverLimit(RequestLimiter* limiter, Context& c, absl::Time start) {
  if (limiter == nullptr || !limiter->Limited(c)) return false;
  c.Render(web::HttpErr(APIErr("reach max API limit")));
  limiter->OnLimit(c);
  c.Abort();
  ObserveAPI(c.request().path, c.request(), StatusText(429), absl::Now() - start);
  return true;
}

class ClientLimiter final : public RequestLimiter {
 public:
  // A burst below 1 becomes 1, since a bucket without room for a token could admit nothing.
  ClientLimiter(double rate, int burst, absl::Duration ttl)
      : rate_(rate), burst_(burst > 0 ? burst : 1), ttl_(ttl) {}

  bool Limited(Context& c) override {
    const auto now = base::TokenBucket::Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    Sweep(now);
    auto [it, added] = clients_.try_emplace(c.request().peer);
    if (added) it->second.bucket = std::make_unique<base::TokenBucket>(rate_, burst_);
    // Stamped for refused requests too, so a client that keeps asking keeps its drained bucket and
    // does not get a fresh one.
    it->second.last = now;
    return !it->second.bucket->AllowAt(now);
  }

 private:
  struct Client {
    std::unique_ptr<base::TokenBucket> bucket;
    base::TokenBucket::Clock::time_point last;
  };

  // Call with mu_ held. Runs at most once per ttl, so an idle client can stay for almost two: with
  // a ttl of 60 s and sweeps at 0 and 60, one last seen at 1 has been idle 59 s at the second and
  // goes at 120 or later. A ttl of zero or less keeps clients forever.
  void Sweep(base::TokenBucket::Clock::time_point now) {
    if (ttl_ <= absl::ZeroDuration() || now < next_sweep_) return;
    const auto ttl = absl::ToChronoNanoseconds(ttl_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      it = now - it->second.last > ttl ? clients_.erase(it) : std::next(it);
    }
    next_sweep_ = now + ttl;
  }

  const double rate_;
  const int burst_;
  const absl::Duration ttl_;
  std::mutex mu_;
  std::unordered_map<std::string, Client> clients_;
  base::TokenBucket::Clock::time_point next_sweep_{};
};

}  // namespace

std::shared_ptr<RequestLimiter> NewRequestLimiter(double rate, int burst, absl::Duration ttl) {
  return std::make_shared<ClientLimiter>(rate, burst, ttl);
}

int GetStatusCode(const web::Error& err) {
  if (const auto* h = err.AsHttpError()) return h->HttpCode;
  if (const auto* m = err.AsMsgError()) return m->Err.HttpCode;
  return 500;
}

Handler HandlerWrapper::RawHTTPWrapper(std::shared_ptr<RequestLimiter> limiter, APIHandler handler,
                                       Extras extras) const {
  // Copied so that the returned handler does not depend on the wrapper's lifetime.
  const bool wrapped = WrappedResponse;
  return [limiter = std::move(limiter), handler = std::move(handler), extras = std::move(extras),
          wrapped](Context& c) {
    const absl::Time start = absl::Now();
    if (RefuseOverLimit(limiter.get(), c, start)) return;
    ApiResult result = handler(c, extras);
    std::string_view status = kUnknown;
    if (result.error) {
      c.Render(web::HttpErr(*result.error));
      status = StatusText(GetStatusCode(*result.error));
    } else {
      status = StatusText(200);
      c.Render(wrapped ? web::HttpBody(OK(), result.content)
                       : web::WriteBody(OK(), result.content));
    }
    ObserveAPI(c.request().path, c.request(), status, absl::Now() - start);
  };
}

Handler LimiterMiddleware(std::shared_ptr<RequestLimiter> limiter) {
  return [limiter = std::move(limiter)](Context& c) {
    const absl::Time start = absl::Now();
    if (RefuseOverLimit(limiter.get(), c, start)) return;
    c.Next();
    ObserveAPI(c.request().path, c.request(), StatusText(c.Status()), absl::Now() - start);
  };
}

}  // namespace qv::httpapi
