// Posting one upload body and fetching the pull API.

#include <atomic>
#include <ctime>

#include "absl/cleanup/cleanup.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "base/strview.h"
#include "base/xid.h"
#include "gateway/body.h"
#include "gateway/endpoint.h"
#include "gateway/log_gate.h"
#include "gateway/logs.h"
#include "gateway/mask.h"
#include "gateway/send_errors.h"
#include "gateway/send_metrics.h"
#include "gateway/writer.h"
#include "metrics/runtime.h"
#include "web/url.h"
#include "web/cors.h"
#include "web/url_token_mask.h"

namespace qv::gateway {
namespace {

void SetCanonical(net::Headers* headers, std::string_view key, std::string_view value) {
  net::SetHeader(headers, web::CanonicalHeaderKey(key), value);
}

}  // namespace

// Sends the body through SendReq and turns the reply into a status the caller can act on: OK for
// 2xx, ErrTokenRefused for data to keep, ErrWritePoint4xx for data reported as dropped, an
// internal error for other codes. The target is the endpoint's own URL for the category, or the
// writer's DynamicURL when it has none.
absl::Status EndPoint::WritePointData(const Writer& w, const Body& b) {
  std::string url;
  auto it = CategoryURL.find(std::string(point::URL(b.Cat())));
  if (it != CategoryURL.end()) {
    url = it->second;
  } else {
    EndpointLog()->Debugf("cat %s not found, w.DynamicURL: %s", base::Quote(point::String(b.Cat())),
                          web::MaskURLToken(w.DynamicURL, web::TokenMask::kKeepPrefix));
    if (w.DynamicURL.empty()) {
      return absl::InvalidArgumentError(absl::StrCat("invalid url ", w.DynamicURL));
    }
    // Parsing alone is not enough: a URL without scheme or host gives nothing to connect to, so it
    // is refused, with its token masked in the error.
    if (absl::StatusOr<web::URL> u = web::ParseRequestURI(w.DynamicURL);
        !u.ok() || u->scheme.empty() || u->host.empty()) {
      return u.ok() ? absl::InvalidArgumentError(absl::StrCat(
                          "invalid url ",
                          web::MaskURLToken(w.DynamicURL, web::TokenMask::kKeepPrefix)))
                    : u.status();
    }
    EndpointLog()->Debugf("try use dynamic URL %s",
                          web::MaskURLToken(w.DynamicURL, web::TokenMask::kKeepPrefix));
    url = w.DynamicURL;
  }
  const std::string shown = web::MaskURLToken(url, web::TokenMask::kKeepPrefix);

  std::string status = "unknown";
  // Runs at every return below and reads status by reference, so it sees the final value. Returns
  // above this point, for an unusable URL, are not counted.
  absl::Cleanup count = [&] {
    if (w.CacheClean) {
      EndpointLog()->Debugf("on cache clean, no metric applied");
      return;
    }
    std::string cat(point::String(b.Cat()));
    const SendMetricVecs& m = SendMetrics();
    const std::string& owner = settings_.owner;
    // Each upload is counted twice, under total and under its outcome: a body with RawLen 500 adds
    // 500 raw bytes to total and 500 to its status.
    for (const char* s : {"total", status.c_str()}) {
      m.point_bytes->WithLabelValues({cat, "gzip", owner, s})->Add(b.Buf().size());
      m.point_bytes->WithLabelValues({cat, "raw", owner, s})->Add(b.RawLen);
    }
    // Without a point count the byte metrics above still stand; only the point metrics are
    // skipped.
    if (b.Pts <= 0) {
      EndpointLog()->Warnf("npts not set, body from %s", base::Quote(gateway::String(b.From)));
      return;
    }
    m.point_total->WithLabelValues({cat, owner, "total"})->Add(b.Pts);
    m.point_total->WithLabelValues({cat, owner, status})->Add(b.Pts);
  };

  EndpointLog()->Debugf("post %d bytes to %s...", b.Buf().size(), shown);
  net::Request req;
  req.method = "POST";
  req.url = url;
  req.body = std::string(b.Buf());
  SetCanonical(&req.headers, "X-Points", absl::StrCat(b.Pts));
  SetCanonical(&req.headers, "Content-Type", point::HTTPContentType(b.Enc()));
  if (w.Gzip == 1) SetCanonical(&req.headers, "Content-Encoding", "gzip");
  SetCanonical(&req.headers, "X-Pkg-Id", base::XID("qv_"));
  for (const auto& [k, v] : HTTPHeaders) {
    EndpointLog()->Debugf("set %s:%s HTTP header comes from endpoint", k, v);
    SetCanonical(&req.headers, k, v);
  }
  for (const auto& [k, v] : w.HTTPHeaders) {
    EndpointLog()->Debugf("set %s:%s HTTP header comes from writer", k, v);
    SetCanonical(&req.headers, k, v);
  }

  SendResult sent = SendReq(req);
  // Stays unknown when no response arrived, so transport failures are counted under that label.
  if (sent.resp) status = StatusTextOf(*sent.resp);
  if (!sent.err.ok()) {
    EndpointLog()->Errorf("sendReq: request url %s failed(proxy: %s): %s, resp: %s", shown,
                  base::Quote(MaskProxyURL(settings_.proxy)), sent.err.message(),
                  sent.resp ? sent.resp->status : "<nil>");
  }
  // An error can come together with a response; the response then decides the result, and only its
  // absence ends the call here.
  if (!sent.resp) return sent.err.ok() ? ErrNoResponse() : sent.err;

  const net::Response& resp = *sent.resp;
  int code = resp.status_code;
  if (code / 100 == 2) {
    EndpointLog()->Debugf("post %d bytes to %s ok(gz: %d)", b.Buf().size(), shown, w.Gzip);
    // BeyondUsage holds the Unix time of the last over-usage refusal, and a value above zero means
    // it is still set. An accepted post to a /v1/write/ URL clears it; other uploads leave it
    // alone.
    if (absl::StrContains(url, "/v1/write/") && metrics::BeyondUsage().load() > 0) {
      EndpointLog()->Infof("clear BeyondUsage");
      metrics::BeyondUsage().store(0);
    }
    return absl::OkStatus();
  }
  // This 403 is about usage, not the token, so it must skip the keep-for-retry branch and reach
  // the 4xx branch, where the body is reported as dropped and BeyondUsage is set.
  const bool over_usage = code == 403 && absl::StrContains(resp.body, "beyondDataUsage");
  if (code == 401 || (code == 403 && !over_usage)) {
    // Logged once per interval: every body meets the same refusal.
    static LogGate gate(kFaultLogInterval);
    // The gate is static and thus shared by all endpoints of the process; it holds back the log
    // line only, never the error.
    if (gate.Pass()) {
      EndpointLog()->Errorf("post to %s failed(HTTP: %s): %s, token refused, data kept for retry",
                            shown, resp.status, resp.body);
    }
    return ErrTokenRefused();
  }
  if (code / 100 == 4) {
    EndpointLog()->Errorf("post %d to %s failed(HTTP: %s): %s, data dropped", b.Buf().size(), shown,
                  resp.status, resp.body);
    if (over_usage) {
      metrics::BeyondUsage().store(static_cast<int64_t>(std::time(nullptr)));
      EndpointLog()->Infof("set BeyondUsage");
    }
    return ErrWritePoint4xx();
  }
  EndpointLog()->Errorf("post %d to %s failed(HTTP: %s): %s", b.Buf().size(), shown, resp.status,
                resp.body);
  return absl::InternalError(base::ToAbsl(kErrInternal));
}

absl::StatusOr<std::string> EndPoint::QuorvelPull(std::string_view query) {
  auto it = CategoryURL.find("/v1/quorvel/pull");
  if (it == CategoryURL.end()) {
    return absl::NotFoundError("quorvel pull API missing, should not been here");
  }
  net::Request req;
  // The stored URL may already hold a query: one ending in ?token=abc takes &, one without a query
  // takes ?.
  req.url = absl::StrCat(it->second, absl::StrContains(it->second, "?") ? "&" : "?", base::ToAbsl(query));
  for (const auto& [k, v] : HTTPHeaders) SetCanonical(&req.headers, k, v);
  SendResult sent = SendReq(req);
  if (!sent.err.ok()) {
    EndpointLog()->Errorf("quorvelPull: %s", sent.err.message());
    return sent.err;
  }
  if (!sent.resp) return ErrNoResponse();
  if (sent.resp->status_code != 200) {
    return absl::UnavailableError(absl::StrFormat(
        "quorvelPull failed with status code %d, body: %s", sent.resp->status_code, sent.resp->body));
  }
  return std::move(sent.resp->body);
}

}  // namespace qv::gateway
