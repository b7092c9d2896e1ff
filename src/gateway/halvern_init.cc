/*
 * Turns a filled-in configuration record into a running gateway client. Init applies the options,
 * then DoInit replaces unusable settings with defaults, computes the sink header from the global
 * tags and builds one endpoint per URL, registering its host with a DNS watcher. When a watcher
 * calls back, InitEndpoints rebuilds the endpoints' HTTP clients under the exclusive lock, the
 * same lock that UpdateGlobalTags takes to replace the tags.
 */
#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "gateway/api_paths.h"
#include "gateway/halvern.h"
#include "gateway/io_metrics.h"
#include "gateway/logs.h"
#include "gateway/mask.h"
#include "net/dial.h"
#include "web/url.h"
#include "point/encoding.h"
#include "web/url_token_mask.h"

namespace qv::gateway {
namespace {

#if defined(__x86_64__)
constexpr const char kArch[] = "amd64";
#elif defined(__aarch64__)
constexpr const char kArch[] = "arm64";
#elif defined(__i386__)
constexpr const char kArch[] = "386";
#else
constexpr const char kArch[] = "unknown";
#endif

// The host of "host:port" (or of a bare host), the name a DNS watcher resolves.
std::string HostName(const std::string& host_port) {
  // gw:9529 gives gw; text that does not split into host and port is taken as a bare host.
  auto split = net::SplitHostPort(host_port);
  return split.ok() ? split->first : host_port;
}

}  // namespace

const char kDefaultGatewayURL[] = "https://openway.quorvel.com?token=<your-workspace-token>";

std::map<std::string, std::string> Halvern::RequestHeaders() const {
  return {{"Referer", "Quorvel"},
          {"User-Agent", absl::StrCat("quorvel-linux-", kArch, "/", QV_VERSION, "/",
                                      base::Switches().GlobalHostName)}};
}

absl::Status Halvern::Init(const std::vector<HVOption>& options) {
  IOMetrics();
  for (const HVOption& option : options) {
    // Runs without locker_ held, because WithGlobalTags takes it itself and std::shared_mutex is
    // not recursive.
    if (option) option(this);
  }
  return DoInit();
}

absl::Status Halvern::DoInit() {
  // The deprecated key counts only when urls is empty; otherwise it is ignored.
  if (!DeprecatedURL.empty() && URLs.empty()) URLs = {DeprecatedURL};
  content_encoding_ = point::EncodingStr(ContentEncoding);
  // No upload body is ever built in these encodings: refuse them rather than
  // drop every point in silence.
  if (content_encoding_ == point::Encoding::kJSON ||
      content_encoding_ == point::Encoding::kPBJSON) {
    return absl::InvalidArgumentError(absl::StrCat(
        "content_encoding ", base::Quote(ContentEncoding), " cannot be uploaded, use v1 or v2"));
  }
  if (MaxRawBodySize == 0) MaxRawBodySize = kDefaultMaxRawBodySize;
  if (URLs.empty()) {
    HalvernLog()->Warnf(
        "halvern not set: urls is empty, set to %s",
        base::Quote(web::MaskURLToken(kDefaultGatewayURL, web::TokenMask::kKeepPrefix)));
    URLs.push_back(kDefaultGatewayURL);
  }
  // Settled here because WithHTTPTimeout ignores values that are not positive, which would leave
  // the endpoint without this timeout.
  if (HTTPTimeout <= absl::ZeroDuration()) HTTPTimeout = absl::Seconds(30);
  if (MaxIdleConnsPerHost == 0) MaxIdleConnsPerHost = kDefaultIdleConnsPerHost;
  // 0 or a negative count becomes 1, and larger values stop at kMaxMaxRetryCount.
  MaxRetryCount = std::clamp<int64_t>(MaxRetryCount, 1, kMaxMaxRetryCount);
  if (WAL.FailCacheCleanInterval <= absl::ZeroDuration()) {
    HalvernLog()->Warnf("wal fail_cache_clean_interval %s is not positive, set to 30s",
                 absl::FormatDuration(WAL.FailCacheCleanInterval));
    WAL.FailCacheCleanInterval = absl::Seconds(30);
  }
  {
    std::unique_lock lock(locker_);
    size_t n = global_tags_ ? global_tags_->size() : 0;
    HalvernLog()->Infof("set %d global tags to halvern", n);
    // Must precede the loop below, which copies this value into each endpoint's headers when the
    // sinker is on.
    if (n > 0 && EnableSinker) {
      global_tags_http_header_value_ = SinkHeaderValue(SinkerHeaderVersion, *global_tags_);
    }
  }
  for (const std::string& url : URLs) {
    absl::StatusOr<std::unique_ptr<EndPoint>> ep = NewEndpoint(
        url,
        {WithOwner("halvern"), WithProxy(HTTPProxy), WithInsecureSkipVerify(InsecureSkipVerify),
         WithAPIs(APIPaths()), WithHTTPHeaders(RequestHeaders()), WithHTTPTimeout(HTTPTimeout),
         WithHTTPTrace(EnableHTTPTrace), WithMaxHTTPIdleConnectionPerHost(MaxIdleConnsPerHost),
         WithMaxHTTPConnections(MaxIdleConns), WithHTTPIdleTimeout(IdleTimeout),
         WithMaxRetryCount(MaxRetryCount), WithRetryDelay(RetryDelay)});
    if (!ep.ok()) {
      HalvernLog()->Errorf("init halvern url %s failed: %s",
                           web::MaskURLToken(url, web::TokenMask::kKeepPrefix),
                           ep.status().message());
      return ep.status();
    }
    if (EnableSinker) {
      (*ep)->HTTPHeaders[SinkHeaderKey(SinkerHeaderVersion)] = global_tags_http_header_value_;
    }
    // Copied first, since the move in the next step leaves *ep without its endpoint.
    std::string host = (*ep)->Host;
    eps_.push_back(*std::move(ep));
    AddDNSCache(HostName(host));
  }
  if (!eps_.empty()) Token = eps_.front()->Token;
  return absl::OkStatus();
}

void Halvern::AddDNSCache(const std::string& host) {
  for (const auto& cacher : dns_cachers_) {
    // URLs on one host share a watcher; that is enough, as its callback goes through all
    // endpoints, not just those on that host.
    if (cacher->GetDomain() == host) return;
  }
  dns_cachers_.push_back(
      DNSCacher::InitDNSCache(host, this, [this] { return InitEndpoints(); }));
}

absl::Status Halvern::InitEndpoints() {
  std::unique_lock lock(locker_);
  for (const auto& ep : eps_) {
    // Stops at the first failure, so the endpoints after it keep the client they had.
    if (absl::Status s = ep->SetupHTTP(); !s.ok()) return s;
  }
  return absl::OkStatus();
}

void Halvern::UpdateGlobalTags(Tags tags) {
  std::unique_lock lock(locker_);
  // Read before the move, which leaves tags in an unspecified state.
  size_t n = tags.size();
  global_tags_ = std::move(tags);
  HalvernLog()->Infof("set %d global tags to halvern", n);
  if (n > 0 && EnableSinker) {
    global_tags_http_header_value_ = SinkHeaderValue(SinkerHeaderVersion, *global_tags_);
  }
}

}  // namespace qv::gateway
