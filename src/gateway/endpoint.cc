/*
 * Turns a gateway URL and a list of options into an EndPoint that is ready to send. NewEndpoint
 * parses the URL, takes the token and debug switches from its query, applies the options and
 * builds one full URL per API, then has SetupHTTP create the client. GetHTTPCliOpts translates the
 * settings into client options for both SetupHTTP and Transport. Bad debug values and proxy
 * settings are logged and ignored, while an unparsable URL or unsupported scheme fails the
 * construction.
 */
#include "gateway/endpoint.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "gateway/logs.h"
#include "gateway/mask.h"
#include "gotext/go_duration.h"
#include "net/dial.h"
#include "web/url.h"
#include "web/url_token_mask.h"

namespace qv::gateway {
namespace {

constexpr absl::Duration kDNSRefresh = absl::Seconds(60);
constexpr absl::Duration kDNSLookupTimeout = absl::Seconds(10);

// A missing key, an empty list and an empty first value all give "", so callers treat them alike
// as not set.
std::string FirstValue(const web::Values& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() || it->second.empty() ? "" : it->second.front();
}

// Matches whole spellings only: "tRUE" or "yes" gives nullopt, which callers must keep apart from
// false.
std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// The debug switches a gateway URL's query may carry.
void ReadDebugQuery(const web::Values& query, absl::Duration* mocked_delay, bool* null_transport) {
  if (std::string delay = FirstValue(query, "mocked-delay"); !delay.empty()) {
    absl::StatusOr<absl::Duration> d = gotext::ParseDuration(delay);
    if (d.ok()) {
      *mocked_delay = *d;
      EndpointLog()->Infof("set mocked-delay to %s", gotext::DurationString(*d));
    } else {
      EndpointLog()->Warnf("invalid arg value for mocked-delay=%s: %s, expect duration string, ignored",
                   delay, d.status().message());
    }
  }
  if (std::string flag = FirstValue(query, "null-transport"); !flag.empty()) {
    // Tests whether a value was parsed, not whether it is true: "0" enters this branch and sets
    // the switch to false.
    if (std::optional<bool> on = ParseBool(flag)) {
      *null_transport = *on;
      if (*on) EndpointLog()->Infof("set null-transport on");
    } else {
      EndpointLog()->Warnf(
          "invalid arg value for null-transport=%s: %s, expect boolean string(1, t, T, TRUE, "
          "true, True, 0, f, F, FALSE, false, False), ignored",
          flag, absl::StrCat("strconv.ParseBool: parsing ", base::Quote(flag), ": invalid syntax"));
    }
  }
}

}  // namespace

absl::StatusOr<std::unique_ptr<EndPoint>> NewEndpoint(std::string_view url,
                                                      const std::vector<EndpointOption>& options) {
  absl::StatusOr<web::URL> u = web::ParseRequestURI(url);
  if (!u.ok()) {
    // The URL's query may carry the token, so only the masked form is logged.
    EndpointLog()->Errorf("parse endpoint url %s failed: %s",
                          web::MaskURLToken(url, web::TokenMask::kKeepPrefix),
                          u.status().message());
    return u.status();
  }
  auto ep = std::make_unique<EndPoint>();
  ep->RawURL = std::string(url);
  web::Values query = web::ParseQuery(u->raw_query);
  ep->Token = FirstValue(query, "token");
  ep->Host = u->HostPort();
  ep->scheme_ = u->scheme;
  ReadDebugQuery(query, &ep->mocked_delay_, &ep->null_transport_);
  // Options must run before the headers are copied and the API URLs are built, as both read
  // settings_. A null option is skipped, since calling an empty std::function throws.
  for (const EndpointOption& option : options) {
    if (option) option(&ep->settings_);
  }
  ep->HTTPHeaders = ep->settings_.http_headers;
  std::string encoded = web::EncodeQuery(query);
  for (const std::string& api : ep->settings_.apis) {
    std::string full = absl::StrCat(ep->scheme_, "://", ep->Host, api);
    if (!encoded.empty()) absl::StrAppend(&full, "?", encoded);
    EndpointLog()->Infof("endpoint regist API %s:%s ok", base::Quote(api),
                         base::Quote(web::MaskURLToken(full, web::TokenMask::kKeepPrefix)));
    // Moved only after the log call above has read it. An API listed twice keeps a single entry.
    ep->CategoryURL[api] = std::move(full);
  }
  if (ep->scheme_ != "http" && ep->scheme_ != "https") {
    return absl::InvalidArgumentError(
        absl::StrCat("not supported scheme ", base::Quote(ep->scheme_)));
  }
  // Comes last because the client options depend on the applied settings and on the debug
  // switches.
  if (absl::Status s = ep->SetupHTTP(); !s.ok()) return s;
  return ep;
}

std::string EndPoint::String() const {
  // Lists the APIs from the settings in their configured order, not the sorted keys of
  // CategoryURL.
  return absl::StrCat("[host: ", Host, "][token: ", web::MaskToken(Token),
                      "][apis: ", absl::StrJoin(settings_.apis, ","), "]");
}

net::Options EndPoint::GetHTTPCliOpts() const {
  net::Options o;
  absl::StatusOr<net::DialFunc> dial = net::GetDNSCacheDialContext(kDNSRefresh, kDNSLookupTimeout);
  // If the caching dialer cannot be made, DialContext stays unset and the endpoint is still built.
  if (dial.ok()) o.DialContext = *std::move(dial);
  o.DialTimeout = settings_.http_timeout;
  o.MaxIdleConns = settings_.max_http_connections;
  o.MaxIdleConnsPerHost = settings_.max_http_idle_connection_per_host;
  o.IdleConnTimeout = settings_.http_idle_timeout;
  o.NullTransport = null_transport_;
  o.MockedDelay = mocked_delay_;
  o.Logger = EndpointLog();
  o.TLSClientConfig = net::TLSSettings{.insecure_skip_verify = settings_.insecure_skip_verify};
  if (!settings_.proxy.empty()) {
    // Log lines use this masked form; the raw setting is only parsed.
    std::string shown = MaskProxyURL(settings_.proxy);
    // Only http and https proxies are accepted. Anything else, such as a socks5 URL, leaves
    // ProxyURL unset with a warning, and the endpoint works on without a proxy.
    absl::StatusOr<web::URL> proxy = web::ParseRequestURI(settings_.proxy);
    if (!proxy.ok()) {
      EndpointLog()->Warnf("parse http proxy %s failed err: %s, ignored and no proxy set",
                   base::Quote(shown), proxy.status().message());
    } else if (proxy->scheme == "http" || proxy->scheme == "https") {
      o.ProxyURL = *proxy;
      EndpointLog()->Infof("set proxy to %s ok", base::Quote(shown));
    } else {
      EndpointLog()->Warnf("invalid proxy URL: %s, ignored", shown);
    }
  }
  return o;
}

absl::Status EndPoint::SetupHTTP() {
  net::Options o = GetHTTPCliOpts();
  std::shared_ptr<net::Client> cli = net::Cli(&o);
  // Set before the store below, so a request that loads the new client finds its timeout already
  // in place.
  cli->SetTimeout(settings_.http_timeout);
  http_cli_.store(std::move(cli));
  // A count of 0, the default when no option sets it, becomes 1 here; a positive count is left as
  // it is.
  if (settings_.max_retry_count <= 0) settings_.max_retry_count = kDefaultMaxRetryCount;
  return absl::OkStatus();
}

std::shared_ptr<net::RoundTripper> EndPoint::Transport() const {
  // Options are built afresh on each call, so the proxy is parsed and logged again, while the
  // client in http_cli_ stays untouched.
  net::Options o = GetHTTPCliOpts();
  return net::Transport(&o);
}

}  // namespace qv::gateway
