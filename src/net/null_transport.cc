/*
 * Answers requests with an empty 200 without opening a connection. The body reader still runs, and
 * its error becomes the result, so a caller's body code is exercised as in a real send.
 */
#include <thread>

#include "base/go_quote.h"
#include "net/cli.h"
#include "web/url.h"

namespace qv::net {
namespace {

class NullTransport : public RoundTripper {
 public:
  NullTransport(std::shared_ptr<base::Logger> logger, absl::Duration delay)
      : logger_(std::move(logger)), delay_(delay) {}

  absl::StatusOr<Response> RoundTrip(const Request& request) override {
    // The request is const, so a copy of its reader fills a scratch request and the caller's body
    // and reader stay untouched.
    Request copy;
    copy.body_reader = request.body_reader;
    if (absl::Status s = MaterializeBody(&copy); !s.ok()) return s;
    if (logger_) {
      absl::StatusOr<web::URL> url = web::ParseRequestURI(request.url);
      logger_->Debugf("null transport send request %s | %s ok", request.method,
                      base::Quote(url.ok() ? url->path : ""));
    }
    if (delay_ > absl::ZeroDuration()) {
      // The clock modulo the delay gives a varying pause from 0 up to just under delay_: with 100
      // ms, at most 99.999999 ms.
      int64_t pause = absl::ToUnixNanos(absl::Now()) % absl::ToInt64Nanoseconds(delay_);
      std::this_thread::sleep_for(std::chrono::nanoseconds(pause));
    }
    Response response;
    response.status_code = 200;
    response.status = "200 OK";
    return response;
  }

 private:
  std::shared_ptr<base::Logger> logger_;
  absl::Duration delay_;
};

}  // namespace

std::shared_ptr<RoundTripper> NewNullTransport(std::shared_ptr<base::Logger> logger,
                                               absl::Duration delay) {
  return std::make_shared<NullTransport>(std::move(logger), delay);
}

}  // namespace qv::net
