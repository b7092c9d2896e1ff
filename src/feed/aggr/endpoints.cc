// Where uploads go: the transport, the route URLs, the workspace token and
// the body limit.

#include "absl/strings/str_cat.h"
#include "feed/aggr/aggregator.h"
#include "gateway/halvern.h"
#include "net/cli.h"
#include "web/url.h"

namespace qv::feed::aggr {

namespace {

std::string_view RoutePath(std::string_view route) {
  if (route == kRouteAggregate) return "/v1/aggregate";
  if (route == kRouteTailSampling) return "/v1/tail_sampling";
  if (route == kRouteTailSamplingConfig) return "/v1/tail_sampling_config";
  return "";
}

// A route the endpoint has no URL for gives an empty string, not an error.
std::string URLOf(const gateway::EndPoint& ep, std::string_view route) {
  auto it = ep.CategoryURL.find(std::string(RoutePath(route)));
  return it == ep.CategoryURL.end() ? "" : it->second;
}

}  // namespace

void Aggregator::InitHTTP() {
  // Fill Endpoints and HV before the first call: an early return from SetUpHTTP also counts as
  // done, and later calls don't run it again.
  std::call_once(http_once_, [this] { SetUpHTTP(); });
}

void Aggregator::SetUpHTTP() {
  if (!Endpoints.empty()) {
    net::Options o;
    o.MaxIdleConnsPerHost = 100;
    o.MaxIdleConns = 300;
    o.IdleConnTimeout = absl::Seconds(90);
    o.TLSHandshakeTimeout = absl::Seconds(10);
    o.ExpectContinueTimeout = absl::Seconds(1);
    o.MaxResponseBodySize = kMaxAnswerBody;
    Transport = net::NewCliTransport(o);
    Log()->Debugf("init custom transport from configured endpoints: count=%d", Endpoints.size());
  }
  // Without HV the three stored route URLs stay empty; GetEndpoint then has only Endpoints to
  // build from.
  if (!HV) return;
  const auto& eps = HV->GetEndpoints();
  if (eps.empty()) {
    Log()->Debugf("skip halvern transport init: no halvern endpoints");
    return;
  }
  for (const auto& ep : eps) {
    if (ep->CategoryURL.empty()) {
      Log()->Errorf("halvern endpoint category urls are empty");
      return;
    }
    aggr_url_ = URLOf(*ep, kRouteAggregate);
    tail_sampling_url_ = URLOf(*ep, kRouteTailSampling);
    tail_sampling_config_url_ = URLOf(*ep, kRouteTailSamplingConfig);
    Transport = ep->Transport();
  }
  Log()->Debugf("init transport from halvern endpoints: count=%d", eps.size());
}

std::string Aggregator::GetEndpoint(uint64_t pick_key, std::string_view route) const {
  if (!Endpoints.empty()) {
    // The same key keeps going to the same endpoint while the list is unchanged: with three
    // endpoints, key 7 takes index 1. Adding or removing one moves many keys elsewhere. The
    // emptiness check above also keeps the modulo from dividing by zero.
    const std::string& raw = Endpoints[pick_key % Endpoints.size()];
    // The parser's errors never quote the URL, which carries the token.
    absl::StatusOr<web::URL> url = web::ParseURL(raw);
    if (!url.ok()) {
      Log()->Errorf("parse endpoint url failed: %s", url.status().message());
      return "";
    }
    // Only the path is replaced. The query stays as configured, which matters because DefaultToken
    // looks for the token there.
    url->path = std::string(RoutePath(route));
    return url->String();
  }
  // With no configured endpoints the key plays no part, and the URL is the one stored by
  // SetUpHTTP, empty if none was set.
  if (route == kRouteAggregate) return aggr_url_;
  if (route == kRouteTailSampling) return tail_sampling_url_;
  if (route == kRouteTailSamplingConfig) return tail_sampling_config_url_;
  return "";
}

// The first non-empty token wins: HV's own, then those of its endpoints in order, then the token
// query parameter of the configured URLs. The result is empty when none has one.
std::string Aggregator::DefaultToken() const {
  if (HV) {
    if (!HV->Token.empty()) return HV->Token;
    for (const auto& ep : HV->GetEndpoints()) {
      if (!ep->Token.empty()) return ep->Token;
    }
  }
  for (const std::string& raw : Endpoints) {
    absl::StatusOr<web::URL> url = web::ParseURL(raw);
    if (!url.ok()) {
      Log()->Errorf("parse endpoint token failed: %s", url.status().message());
      // One malformed URL is logged and skipped, so a later endpoint can still supply the token.
      continue;
    }
    web::Values q = web::ParseQuery(url->raw_query);
    auto it = q.find("token");
    // A repeated parameter counts by its first value only; if that is empty, the search moves on
    // to the next URL.
    if (it != q.end() && !it->second.empty() && !it->second.front().empty()) {
      return it->second.front();
    }
  }
  return "";
}

// Zero or a negative value means unset at both levels. With both at 0 the limit is 1 << 20, or
// 1048576 bytes.
int64_t Aggregator::MaxRawBodySizeLimit() const {
  if (MaxRawBodySize > 0) return MaxRawBodySize;
  if (HV && HV->MaxRawBodySize > 0) return HV->MaxRawBodySize;
  return kDefaultMaxRawBodySize;
}

}  // namespace qv::feed::aggr
