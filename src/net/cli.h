#pragma once
// The HTTP client factory. Cli makes a client over a pooled HTTP/1.1 transport
// (keep-alive connections per host, proxy from the options only, TLS verified
// against the system roots or the given ones, per-phase time-outs and trace
// hooks), or over the null transport that answers 200 without any network.
//
// Client::Do runs one exchange on the calling thread: it checks the headers,
// applies the client's whole-exchange timeout, and follows at most 10
// redirects (301/302/303 turn into GET without body, 307/308 keep both; the
// Authorization header is dropped when the host changes). DoStream is the
// same exchange with the answer's body read as it arrives. Error texts name
// the request as `Method "scheme://host/path"`, never its query or user info.

#include <atomic>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "net/http.h"
#include "net/options.h"

namespace qv::net {

class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // One request, no redirects; the request's body reader has been read.
  virtual absl::StatusOr<Response> RoundTrip(const Request& request) = 0;
  // The same exchange with the body handed over as it arrives. By default
  // the answer of RoundTrip, its body served from memory.
  virtual absl::StatusOr<StreamedResponse> RoundTripStream(const Request& request);
};

inline constexpr int kMaxRedirects = 10;

class Client {
 public:
  explicit Client(std::shared_ptr<RoundTripper> transport) : transport_(std::move(transport)) {}

  absl::StatusOr<Response> Do(Request request) const;
  // Do with the body read as it arrives (see StreamedResponse); the body of
  // a redirect that is followed is dropped unread.
  absl::StatusOr<StreamedResponse> DoStream(Request request) const;

  // 0 (the default): no whole-exchange limit.
  void SetTimeout(absl::Duration timeout) { timeout_ns_ = absl::ToInt64Nanoseconds(timeout); }
  absl::Duration Timeout() const { return absl::Nanoseconds(timeout_ns_.load()); }
  const std::shared_ptr<RoundTripper>& transport() const { return transport_; }

 private:
  std::shared_ptr<RoundTripper> transport_;
  std::atomic<int64_t> timeout_ns_{0};
};

// options may be null (the default transport).
std::shared_ptr<Client> Cli(const Options* options);
// One client, and so one connection pool, for every caller asking with equal
// options; `dial_key` names the options' dial function (equal keys: the same
// dialing). Held weakly: a client goes with its last user. Its users must
// leave its time-out as it is.
std::shared_ptr<Client> SharedCli(const Options& options, const std::string& dial_key);
std::shared_ptr<RoundTripper> Transport(const Options* options);
std::shared_ptr<RoundTripper> DefTransport();
// The pooled network transport, made from EffectiveOptions(options).
std::shared_ptr<RoundTripper> NewCliTransport(const Options& options);
// Answers every request with 200 "200 OK" and an empty body; logs one debug
// line per request to `logger` when given; pauses below `delay` when > 0.
std::shared_ptr<RoundTripper> NewNullTransport(std::shared_ptr<base::Logger> logger,
                                               absl::Duration delay);

}  // namespace qv::net
