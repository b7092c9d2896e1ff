#pragma once
// One configured gateway URL made ready for use: its workspace token, the
// full URL of every registered API (each carrying the URL's query, and so the
// token), the headers of every write, and one HTTP client with the endpoint's
// connection, proxy, TLS and retry settings. SetupHTTP may rebuild the client
// while requests are in flight: the client is swapped in one atomic step, so
// a request finishes with the client it started with.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "net/cli.h"
#include "net/http.h"

namespace qv::gateway {

class Body;
class Writer;

// The answer and the error of a send; both may be present at once (the last
// 5xx answer with "all-retry-failed").
struct SendResult {
  std::optional<net::Response> resp;
  absl::Status err;
};

// Waits before a retry; false when the wait ended early (the exit signal).
using RetrySleeper = std::function<bool(absl::Duration)>;

inline constexpr int64_t kDefaultMaxRetryCount = 1;
inline constexpr int64_t kMaxMaxRetryCount = 10;
inline constexpr absl::Duration kDefaultRetryDelay = absl::Seconds(1);

// The settings the options change; zero values take the HTTP client's
// defaults.
struct EndpointSettings {
  std::string owner = "NOT-SET";
  std::string proxy;
  std::vector<std::string> apis;
  std::map<std::string, std::string> http_headers;
  int64_t max_http_idle_connection_per_host = 0;
  int64_t max_http_connections = 0;
  int64_t max_retry_count = 0;
  absl::Duration http_timeout;
  absl::Duration http_idle_timeout;
  absl::Duration retry_delay;
  bool insecure_skip_verify = false;
  bool http_trace = false;
};

using EndpointOption = std::function<void(EndpointSettings*)>;

EndpointOption WithOwner(std::string owner);
EndpointOption WithProxy(std::string proxy);
EndpointOption WithInsecureSkipVerify(bool on);
EndpointOption WithAPIs(std::vector<std::string> apis);
// Pairs with an empty value are skipped with a warning.
EndpointOption WithHTTPHeaders(std::map<std::string, std::string> headers);
EndpointOption WithHTTPTimeout(absl::Duration timeout);  // when > 0
EndpointOption WithHTTPTrace(bool on);
EndpointOption WithMaxHTTPIdleConnectionPerHost(int64_t n);  // when > 0
EndpointOption WithMaxHTTPConnections(int64_t n);            // when > 0
EndpointOption WithHTTPIdleTimeout(absl::Duration timeout);  // when > 0
EndpointOption WithMaxRetryCount(int64_t n);                 // ignored < 1, at most 10
EndpointOption WithRetryDelay(absl::Duration delay);         // when >= 0

class EndPoint {
 public:
  std::string RawURL;
  std::string Token;
  std::string Host;  // with the port when the URL has one
  std::map<std::string, std::string> HTTPHeaders;
  std::map<std::string, std::string> CategoryURL;  // API path -> full URL

  // "[host: %s][token: %s][apis: %s]", the token masked.
  std::string String() const;
  const std::map<std::string, std::string>& GetCategoryURL() const { return CategoryURL; }
  // (Re)builds the HTTP client; never fails.
  absl::Status SetupHTTP();
  // The client requests go through now.
  std::shared_ptr<net::Client> HTTPClient() const { return http_cli_.load(); }
  // A new network transport with the endpoint's settings (also when the
  // endpoint itself answers through the null transport).
  std::shared_ptr<net::RoundTripper> Transport() const;

  // Posts one body to its category's write URL (or the writer's dynamic
  // URL): no error for 2xx; "write point 4xx"; "endpoint internal error" for
  // every other answer; else the send's error.
  absl::Status WritePointData(const Writer& w, const Body& b);
  // The pull API's answer body for a 200 answer.
  absl::StatusOr<std::string> QuorvelPull(std::string_view query);
  // Tries network failures and 5xx answers up to the retry count with a
  // doubling delay; a request with a malformed header or an unsupported
  // scheme fails at once with "dirty upload data: ...".
  SendResult SendReq(const net::Request& request);
  // Replaces the wait between attempts (tests); the default waits on the
  // process's exit signal.
  void SetRetrySleeper(RetrySleeper sleeper) { sleeper_ = std::move(sleeper); }

  const EndpointSettings& settings() const { return settings_; }
  const std::string& scheme() const { return scheme_; }
  absl::Duration mocked_delay() const { return mocked_delay_; }
  bool null_transport() const { return null_transport_; }

 private:
  friend absl::StatusOr<std::unique_ptr<EndPoint>> NewEndpoint(
      std::string_view url, const std::vector<EndpointOption>& options);
  net::Options GetHTTPCliOpts() const;
  SendResult DoSendReq(const net::Request& request);

  std::string scheme_;
  EndpointSettings settings_;
  absl::Duration mocked_delay_;
  bool null_transport_ = false;
  std::atomic<std::shared_ptr<net::Client>> http_cli_;
  RetrySleeper sleeper_;
};

// Null options are skipped. Fails on a URL that does not parse and on a
// scheme other than http and https: "not supported scheme %q".
absl::StatusOr<std::unique_ptr<EndPoint>> NewEndpoint(std::string_view url,
                                                      const std::vector<EndpointOption>& options);

}  // namespace qv::gateway
