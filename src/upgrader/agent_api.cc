#include "upgrader/agent_api.h"

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/strview.h"
#include "httpapi/zcx_routes.h"
#include "installer/download.h"
#include "net/cli.h"
#include "net/url.h"

namespace qv::upgrader {
namespace {
constexpr absl::Duration kRequestLimit = absl::Seconds(30);
constexpr int64_t kMaxReplyBytes = 64 << 20;
}  // namespace

AgentAPI::AgentAPI(std::string secret, std::shared_ptr<net::Client> http)
    : secret_(std::move(secret)), http_(http ? std::move(http) : installer::GetHTTPClient("")) {}

absl::StatusOr<zcx::ZCXResponse> AgentAPI::Request(std::string_view method, std::string_view path,
                                                   std::string_view base,
                                                   const zcx::ActionData* data) const {
  if (base.empty()) return absl::InvalidArgumentError("empty url");
  std::string url = absl::StrCat(base::ToAbsl(base), "/v1/zcx", base::ToAbsl(path));
  absl::StatusOr<net::URL> parsed = net::ParseURL(url);
  if (!parsed.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("parse url: ", url, ", error: ", parsed.status().message()));
  }
  net::Request req;
  req.method = std::string(method);
  if (data != nullptr && data->Query) {
    std::string query = net::EncodeQuery(*data->Query);
    if (!query.empty()) absl::StrAppend(&url, "?", query);
  }
  if (data != nullptr) req.body = data->Body;
  req.url = url;
  req.headers.emplace_back(std::string(httpapi::kZCXSecretHeader), secret_);
  req.deadline = absl::Now() + kRequestLimit;
  req.max_body_size = kMaxReplyBytes;
  absl::StatusOr<net::Response> res = http_->Do(std::move(req));
  if (!res.ok()) return absl::UnavailableError(absl::StrCat("unable to request: ", res.status().message()));
  absl::StatusOr<zcx::ZCXResponse> reply = zcx::ZCXResponse::FromJSON(res->body);
  if (!reply.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("unable to unmarshal body: ", reply.status().message()));
  }
  return reply;
}

}  // namespace qv::upgrader
