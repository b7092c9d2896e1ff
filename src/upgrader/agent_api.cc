/*
 * Request builds and checks the URL, sends it with the cached secret, repeats it if a refusal
 * leads Refresh to a different secret, and parses the reply. The mutex guards only that cached
 * secret and is not held while a request is under way.
 */
#include "upgrader/agent_api.h"

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/strview.h"
#include "httpapi/zcx_routes.h"
#include "installer/download.h"
#include "net/cli.h"
#include "web/url.h"

namespace qv::upgrader {
namespace {

constexpr absl::Duration kRequestLimit = absl::Seconds(30);
constexpr int64_t kMaxReplyBytes = 64 << 20;
constexpr int kRefusedStatus = 403;
constexpr std::string_view kRefused = "agent refused the remote-control secret";

}  // namespace

// secret_ is read through source_, because the parameter has been moved from by then; source_ must
// therefore stay declared before secret_.
AgentAPI::AgentAPI(SecretSource secret, std::shared_ptr<net::Client> http)
    : source_(std::move(secret)),
      http_(http ? std::move(http) : installer::GetHTTPClient("")),
      secret_(source_ ? source_() : "") {}

std::string AgentAPI::Secret() const {
  std::lock_guard lock(mu_);
  return secret_;
}

bool AgentAPI::HasSecret() const { return !Secret().empty(); }

bool AgentAPI::Refresh() const {
  // The source is called before the lock is taken, so a slow read does not hold up Secret.
  std::string now = source_ ? source_() : "";
  std::lock_guard lock(mu_);
  if (now == secret_) return false;
  secret_ = std::move(now);
  return true;
}

absl::StatusOr<zcx::ZCXResponse> AgentAPI::Request(std::string_view method, std::string_view path,
                                                   std::string_view base,
                                                   const zcx::ActionData* data) const {
  if (base.empty()) return absl::InvalidArgumentError("empty url");
  std::string url = absl::StrCat(base::ToAbsl(base), "/v1/zcx", base::ToAbsl(path));
  // Parsed only as a check; the request is sent with the text in url.
  absl::StatusOr<web::URL> parsed = web::ParseURL(url);
  if (!parsed.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("parse url: ", url, ", error: ", parsed.status().message()));
  }
  net::Request req;
  req.method = std::string(method);
  if (data != nullptr && data->Query) {
    std::string query = web::EncodeQuery(*data->Query);
    if (!query.empty()) absl::StrAppend(&url, "?", query);
  }
  if (data != nullptr) req.body = data->Body;
  req.url = url;
  req.max_body_size = kMaxReplyBytes;
  auto send = [&]() -> absl::StatusOr<net::Response> {
    // Each send copies req and reads the secret and the clock again, so the repeat carries the new
    // secret and has its own 30 seconds.
    net::Request r = req;
    r.headers.emplace_back(std::string(httpapi::kZCXSecretHeader), Secret());
    r.deadline = absl::Now() + kRequestLimit;
    return http_->Do(std::move(r));
  };
  absl::StatusOr<net::Response> res = send();
  // The agent may have been given a new secret since it was read.
  if (res.ok() && res->status_code == kRefusedStatus && Refresh()) res = send();
  if (!res.ok()) return absl::UnavailableError(absl::StrCat("unable to request: ", res.status().message()));
  // Reached when the repeat was refused too, or when there was no different secret to try.
  if (res->status_code == kRefusedStatus) return absl::PermissionDeniedError(base::ToAbsl(kRefused));
  absl::StatusOr<zcx::ZCXResponse> reply = zcx::ZCXResponse::FromJSON(res->body);
  if (!reply.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("unable to unmarshal body: ", reply.status().message()));
  }
  return reply;
}

// The message is compared as well as the code, so a permission error from elsewhere is not taken
// for the agent's refusal.
bool IsRefused(const absl::Status& status) {
  return absl::IsPermissionDenied(status) && status.message() == base::ToAbsl(kRefused);
}

}  // namespace qv::upgrader
