/*
 * Answers the clock, ping, restart and metrics requests. The three API handlers return an
 * ApiResult for their wrapper to send, while HTTPMetricsHandler writes to the Context itself.
 * APIRestart takes its implementation from the route's extras, where NewAPIRestartImpl's value
 * belongs, and calls CheckToken before RestartQuorvel so that a refused request reloads nothing.
 */
#include "httpapi/basic_routes.h"

#include <openssl/crypto.h>

#include <ctime>

#include "absl/time/clock.h"
#include "base/json_writer.h"
#include "base/strview.h"
#include "httpapi/api_errors.h"
#include "httpapi/build_info.h"
#include "httpapi/lifecycle.h"
#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "metrics/exposition_form.h"
#include "metrics/registry.h"

namespace qv::httpapi {
namespace {

class APIRestartImpl final : public IAPIRestart {
 public:
  explicit APIRestartImpl(std::function<std::vector<std::string>()> tokens)
      : tokens_(std::move(tokens)) {}

  // The token source is called on each request, so a changed token list applies without mounting
  // the route again. With no source set, every request is refused.
  std::optional<web::Error> CheckToken(const Request& r) override {
    if (!tokens_) return web::Error(APIErr("invalid token"));
    return CheckTokens(tokens_(), r);
  }

  // The reload's steps run here; the restart of the server serving this
  // request follows the reply.
  std::optional<web::Error> RestartQuorvel() override {
    // The reload gets a deadline 60 seconds from now, and its failure text becomes the message of
    // the error reply.
    absl::Status s = ReloadQuorvel(absl::Now() + absl::Seconds(60));
    if (s.ok()) return std::nullopt;
    return web::Error(web::MsgError{APIErr("reload quorvel failed"), std::string(s.message())});
  }

 private:
  std::function<std::vector<std::string>()> tokens_;
};

}  // namespace

ApiResult APINTP(Context& c, const Extras& extras) {
  base::JsonWriter w;
  w.BeginObject().Key("timestamp_sec").Int(static_cast<int64_t>(std::time(nullptr))).EndObject();
  return ApiResult::Ok(web::Content::JSON(w.Finish()));
}

// The reply is laid out directly: the build's facts are escaped once, the
// host name again only when the configuration changes it.
ApiResult APIPing(Context& c, const Extras& extras) {
  auto quoted = [](std::string_view text) {
    std::string out;
    base::AppendJsonString(&out, text);
    return out;
  };
  static const std::string version = quoted(Version()), commit = quoted(Commit());
  // Each thread keeps its own copy, so the comparison and the update need no lock.
  thread_local std::string host, host_json;
  if (std::string now = HostName(); now != host) {
    // Quote before the move below, which leaves `now` unspecified.
    host_json = quoted(now);
    host = std::move(now);
  }
  std::string json;
  json.reserve(64 + version.size() + host_json.size() + commit.size());
  json.append(R"({"version":)").append(version).append(R"(,"uptime":)");
  base::AppendJsonString(&json, UptimeText());
  json.append(R"(,"host":)").append(host_json).append(R"(,"commit":)").append(commit);
  json.push_back('}');
  return ApiResult::Ok(web::Content::JSON(std::move(json)));
}

ApiResult APIRestart(Context& c, const Extras& extras) {
  if (extras.size() != 1) return ApiResult::Fail(absl::InternalError("invalid API handle"));
  // any_cast matches the exact stored type: a shared_ptr to a derived class would give nullptr
  // here and end in the error below.
  const auto* impl = std::any_cast<std::shared_ptr<IAPIRestart>>(&extras[0]);
  if (impl == nullptr || *impl == nullptr) {
    return ApiResult::Fail(absl::InternalError(std::string("invalid API restarter, got type ") +
                                               extras[0].type().name()));
  }
  if (auto err = (*impl)->CheckToken(c.request())) return ApiResult::Fail(*std::move(err));
  if (auto err = (*impl)->RestartQuorvel()) return ApiResult::Fail(*std::move(err));
  return ApiResult::Ok();
}

std::any NewAPIRestartImpl(const HttpServerConf& conf) {
  // The cast to the interface pointer is what lets APIRestart's any_cast find it.
  return std::shared_ptr<IAPIRestart>(std::make_shared<APIRestartImpl>(conf.gateway_tokens));
}

// The break ends the search at the first non-empty token: with {"", "a", "b"} a request passes
// with "a" but not with "b". A list with no non-empty token refuses every request.
std::optional<web::Error> CheckTokens(const std::vector<std::string>& tokens, const Request& r) {
  for (const std::string& want : tokens) {
    if (want.empty()) continue;
    std::string got = r.Query("token");
    // The sizes must agree first, since CRYPTO_memcmp reads want.size() bytes from both buffers.
    if (!got.empty() && got.size() == want.size() &&
        CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0) {
      return std::nullopt;
    }
    break;
  }
  return web::Error(APIErr("invalid token"));
}

void HTTPMetricsHandler(Context& c) {
  std::vector<metrics::MetricFamily> families;
  // Gathering finishes before anything is written, so a failure can still be answered with a plain
  // 500.
  if (absl::Status s = metrics::Gather(&families); !s.ok()) {
    c.Write(500, "text/plain; charset=utf-8", std::string(base::ToStd(s.message())));
    return;
  }
  const bool delimited = metrics::NegotiateFormat(c.request().Header("Accept")) ==
                         metrics::ExpositionFormat::kDelimited;
  std::string body =
      delimited ? metrics::WriteDelimited(families) : metrics::WriteText(families);
  const char* type = delimited ? metrics::kDelimitedContentType : metrics::kTextContentType;
  // Caches must not hand one client's form to a client that asked for another.
  c.SetHeader("Vary", "Accept, Accept-Encoding");
  if (metrics::GzipAccepted(c.request().Header("Accept-Encoding"))) {
    absl::StatusOr<std::string> zipped = metrics::GzipBytes(body);
    if (!zipped.ok()) {
      c.Write(500, "text/plain; charset=utf-8", std::string(base::ToStd(zipped.status().message())));
      return;
    }
    // Set after compression has succeeded, so the 500 above is not labelled as gzip.
    c.SetHeader("Content-Encoding", "gzip");
    body = *std::move(zipped);
  }
  c.Write(200, type, std::move(body));
}

}  // namespace qv::httpapi
