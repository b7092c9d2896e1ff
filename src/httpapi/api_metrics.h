#pragma once
// The HTTP API's self-metrics, labelled (api, method, status):
// quorvel_http_api_elapsed_seconds, _api_req_size_bytes, _api_total and
// _api_global_tags_last_updated.

#include <optional>
#include <string_view>

#include "absl/time/time.h"
#include "httpapi/context.h"

namespace qv::metrics {
class Gauge;
template <typename Child>
class Vec;
}  // namespace qv::metrics

namespace qv::httpapi {

// Registers the four families in the process registry, once per process.
void RegisterAPIMetrics();

// The request-size estimate: path, method, protocol, every header name and
// value, the host and the declared body length; the body is never read.
int64_t ApproximateRequestSize(const Request& r);

// The `api` label of a request path: the path itself, except that a
// /v1/write/ path of no known category (any text a client sends) counts
// under the one value "/v1/write/:category".
inline constexpr std::string_view kWritePrefix = "/v1/write/";
inline constexpr std::string_view kRefusedWritePath = "/v1/write/:category";
std::string_view APILabel(std::string_view path);

// Adds the request to the counter and the size summary, and the elapsed time
// to the latency summary when given; `api` goes through APILabel.
void ObserveAPI(std::string_view api, const Request& r, std::string_view status,
                std::optional<absl::Duration> elapsed);

metrics::Vec<metrics::Gauge>* GlobalTagsLastUpdated();

}  // namespace qv::httpapi
