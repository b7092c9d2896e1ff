// The retrying send under every gateway request, and its single attempt.

#include <random>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/sem.h"
#include "base/strview.h"
#include "gateway/debug_failure.h"
#include "gateway/endpoint.h"
#include "gateway/logs.h"
#include "gateway/mask.h"
#include "gateway/send_errors.h"
#include "gateway/send_metrics.h"
#include "gotext/go_duration.h"
#include "net/trace.h"
#include "web/url.h"
#include "web/url_token_mask.h"

namespace qv::gateway {
namespace {

std::string URLPath(std::string_view url) {
  absl::StatusOr<web::URL> u = web::ParseURL(url);
  return u.ok() ? u->path : std::string(url);
}

std::string APILabel(std::string path) {
  return absl::StartsWith(path, "/v1/check/token") ? "/v1/check/token" : path;
}

absl::Duration Jitter() {
  thread_local std::mt19937_64 rng(std::random_device{}());
  return absl::Nanoseconds(std::uniform_int_distribution<int64_t>(0, 100'000'000 - 1)(rng));
}

// The prepared answer of the debug failure injection.
net::Response InjectedFailure() {
  net::Response r;
  r.status_code = 500;
  r.status = "500 Internal Server Error";
  return r;
}

std::string ErrorLabel(const absl::Status& err) {
  if (net::IsTimeoutError(err)) return "timeout";
  absl::string_view text = err.message();
  if (absl::StrContains(text, "reset by peer")) return "reset-by-pear";
  if (absl::StrContains(text, "connection refused")) return "connection-refused";
  if (absl::StrContains(text, "network is unreachable")) return "network-is-unreachable";
  EndpointLog()->Warnf("unwrapped URL error: %s", base::ToStd(text));
  return "unwrapped-url-error";
}

}  // namespace

SendResult EndPoint::DoSendReq(const net::Request& request) {
  std::shared_ptr<net::Client> cli = HTTPClient();
  if (auto log = EndpointLog(); log->Enabled(base::LogLevel::kDebug)) {
    log->Debugf("send request %s, proxy: %s, cli: %p, timeout: %s",
                base::Quote(web::MaskURLToken(request.url, web::TokenMask::kKeepPrefix)),
                base::Quote(MaskProxyURL(settings_.proxy)),
                static_cast<const void*>(cli->transport().get()),
                gotext::DurationString(settings_.http_timeout));
  }
  absl::Time start = absl::Now();
  std::string path = URLPath(request.url);
  std::string status = "unknown";
  SendResult out;
  if (ProcessDebugFailure().Active(start)) {
    out.resp = InjectedFailure();
  } else {
    net::HTTPClientTraceStat* tracer = nullptr;
    net::Request attempt = request;
    if (settings_.http_trace) {
      tracer = net::GetTracer("halvern", "", path);
      attempt.trace = tracer->Trace();
    }
    absl::StatusOr<net::Response> resp = cli->Do(std::move(attempt));
    if (tracer != nullptr) tracer->Metrics();
    if (!resp.ok()) {
      status = ErrorLabel(resp.status());
      EndpointLog()->Warnf("Do: %s, error type: %s", resp.status().message(),
                   absl::StatusCodeToString(resp.status().code()));
      out.err = absl::Status(resp.status().code(),
                             absl::StrCat("httpCli.Do: ", resp.status().message(),
                                          ", resp: (*http.Response)(nil)"));
    } else {
      EndpointLog()->Debugf("%s send req ok",
                            web::MaskURLToken(request.url, web::TokenMask::kKeepPrefix));
      out.resp = *std::move(resp);
    }
  }
  if (out.resp) status = StatusTextOf(*out.resp);
  SendMetrics()
      .api_latency->WithLabelValues({APILabel(path), settings_.owner, status})
      ->Observe(absl::ToDoubleSeconds(absl::Now() - start));
  return out;
}

SendResult EndPoint::SendReq(const net::Request& request) {
  const int64_t attempts = settings_.max_retry_count > 0 ? settings_.max_retry_count : 1;
  absl::Duration delay = settings_.retry_delay;
  if (delay <= absl::ZeroDuration()) delay = absl::Nanoseconds(1);
  const std::string path = URLPath(request.url);
  const std::string shown_url = web::MaskURLToken(request.url, web::TokenMask::kKeepPrefix);
  EndpointLog()->Debugf("retry %s with delay %s on %d retrying", base::Quote(path),
                gotext::DurationString(settings_.retry_delay), attempts);
  std::string status = "unknown";
  std::vector<std::string> errors;
  absl::Status dirty;
  SendResult last;
  bool ok = false;
  for (int64_t k = 0; k < attempts; ++k) {
    last = DoSendReq(request);
    absl::Status failed;
    if (!last.err.ok()) {
      if (IsDirtyUploadError(last.err)) {
        dirty = DirtyUpload(last.err);
        errors.emplace_back(dirty.message());
        break;
      }
      failed = last.err;
    } else if (last.resp && last.resp->status_code >= 500 && last.resp->status_code < 600) {
      status = StatusTextOf(*last.resp);
      if (base::Exit().IsClosed()) {
        EndpointLog()->Infof("retry abort on global exit");
        ok = true;
        break;
      }
      failed = absl::UnavailableError(absl::StrCat("doSendReq: ", last.resp->status));
    } else {
      ok = true;
      break;
    }
    errors.emplace_back(failed.message());
    EndpointLog()->Warnf("on %dth retry for %s, error: %s(%s)", k, shown_url, failed.message(),
                 absl::StatusCodeToString(failed.code()));
    if (absl::StrContains(failed.message(), "Timeout") || net::IsTimeoutError(failed)) {
      status = "timeout";
    }
    SendMetrics().retry_total->WithLabelValues({path, settings_.owner, status})->Inc();
    if (k + 1 < attempts) {
      // Delay x 2^k with no overflow for the largest retry counts.
      absl::Duration pause = delay * static_cast<double>(int64_t{1} << k) + Jitter();
      bool slept = sleeper_ ? sleeper_(pause) : base::Exit().SleepOrClose(absl::ToChronoNanoseconds(pause));
      if (!slept) break;
    }
  }
  if (ok) return {std::move(last.resp), absl::OkStatus()};
  EndpointLog()->Errorf("retry.Do: %s", absl::StrJoin(errors, "; "));
  last.err = !dirty.ok() ? dirty : absl::UnavailableError(base::ToAbsl(kErrAllRetryFailed));
  return last;
}

}  // namespace qv::gateway
