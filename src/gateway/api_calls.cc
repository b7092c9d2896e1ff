// The gateway API calls besides data uploads.

#include <ctime>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/logger.h"
#include "base/strview.h"
#include "gateway/halvern.h"
#include "gateway/logs.h"
#include "gateway/mask.h"
#include "gateway/send_errors.h"
#include "web/url.h"
#include "nlohmann/json.hpp"
#include "web/cors.h"
#include "web/url_token_mask.h"

namespace qv::gateway {
namespace {

absl::Status NoHalvern() { return absl::FailedPreconditionError("no halvern available"); }

bool Is2xx(const net::Response& r) { return r.status_code / 100 == 2; }

// Appended query values are escaped, so that no argument can add or
// override a parameter (such as the token).
std::string QueryPair(std::string_view key, std::string_view value) {
  // The pair starts with "&", so the URL must already have a query; callers check for "?token"
  // before appending.
  return absl::StrCat("&", web::QueryEscape(key), "=", web::QueryEscape(value));
}

}  // namespace

// Builds a request from the URL that the first endpoint registered for path; the calls here do not
// try other endpoints. It fails with NoHalvern when there are no endpoints, and with NotFound
// carrying the text of missing when the path is not registered. Success implies that eps_ is not
// empty, which is why callers then use eps_[0] without a check.
absl::StatusOr<net::Request> Halvern::APIRequest(std::string_view path, std::string method,
                                                 std::string body,
                                                 std::string_view missing) const {
  if (eps_.empty()) return NoHalvern();
  auto it = eps_[0]->CategoryURL.find(std::string(path));
  if (it == eps_[0]->CategoryURL.end()) return absl::NotFoundError(base::ToAbsl(missing));
  net::Request req;
  req.method = std::move(method);
  req.url = it->second;
  req.body = std::move(body);
  for (const auto& [k, v] : eps_[0]->HTTPHeaders) {
    // Canonical keys make configured names that differ only in letter case come out the same.
    net::SetHeader(&req.headers, web::CanonicalHeaderKey(k), v);
  }
  return req;
}

// Reduces the reply to a status: OK for any 2xx, otherwise an error holding the status code and
// the reply body.
absl::Status Halvern::UsageTrace(std::string body) const {
  absl::StatusOr<net::Request> req = APIRequest("/v1/quorvel/usage_trace", "POST",
                                                std::move(body), "no usage trace URL available");
  if (!req.ok()) return req.status();
  // The URL carries the token in its query, so it is masked before it reaches the log.
  HalvernLog()->Debugf("NewRequest: %s", web::MaskURLToken(req->url, web::TokenMask::kKeepPrefix));
  SendResult r = eps_[0]->SendReq(*req);
  if (!r.err.ok()) return r.err;
  // An OK error status does not by itself promise a response, and reading an empty resp below
  // would be undefined.
  if (!r.resp) return ErrNoResponse();
  if (Is2xx(*r.resp)) {
    HalvernLog()->Debugf("usage trace refresh ok");
    return absl::OkStatus();
  }
  return absl::UnavailableError(absl::StrFormat("usage trace refresh failed(status: %d): %s",
                                                r.resp->status_code, r.resp->body));
}

// Common path for calls that need no more than a URL and a body. The HTTP status is not judged
// here, so the caller must look at the response code itself; a request that cannot be built comes
// back as err with no response.
SendResult Halvern::PlainCall(std::string_view path, std::string method, std::string body,
                              std::string_view missing) const {
  absl::StatusOr<net::Request> req = APIRequest(path, std::move(method), std::move(body), missing);
  if (!req.ok()) return {std::nullopt, req.status()};
  return eps_[0]->SendReq(*req);
}

// Does what PlainCall does, and also logs the masked URL before sending.
SendResult Halvern::WorkspaceQuery(std::string body) const {
  absl::StatusOr<net::Request> req =
      APIRequest("/v1/workspace", "POST", std::move(body), "no workspace query URL available");
  if (!req.ok()) return {std::nullopt, req.status()};
  HalvernLog()->Debugf("NewRequest: %s", web::MaskURLToken(req->url, web::TokenMask::kKeepPrefix));
  return eps_[0]->SendReq(*req);
}

SendResult Halvern::HQSQuery(std::string body) const {
  return PlainCall("/v1/query/raw", "POST", std::move(body), "no HQS query URL available");
}

SendResult Halvern::RemoteJob(std::string body) const {
  return PlainCall("/v1/write/remote_job", "POST", std::move(body), "no file upload URL available");
}

SendResult Halvern::UpsertObjectLabels(std::string_view, std::string body) const {
  return PlainCall("/v1/object/labels", "POST", std::move(body), "no object labels URL available");
}

// Shares its path with UpsertObjectLabels; the method alone tells the gateway which is meant.
SendResult Halvern::DeleteObjectLabels(std::string_view, std::string body) const {
  return PlainCall("/v1/object/labels", "DELETE", std::move(body),
                   "no object labels URL available");
}

SendResult Halvern::GetEnvVariable(const std::map<std::string, std::string>& query) const {
  absl::StatusOr<net::Request> req =
      APIRequest("/v1/env_variable", "GET", "", "no env_variable URL available");
  if (!req.ok()) return {std::nullopt, req.status()};
  // Without an existing query the "&" pairs below would become part of the path, so the call stops
  // here and nothing is sent.
  if (!absl::StrContains(req->url, "?token")) {
    return {std::nullopt, absl::FailedPreconditionError("token missing")};
  }
  // The map iterates in key order, so equal queries give equal URLs.
  for (const auto& [k, v] : query) req->url += QueryPair(k, v);
  return eps_[0]->SendReq(*req);
}

SendResult Halvern::UploadLog(std::string body, std::string_view host_name) const {
  absl::StatusOr<net::Request> req =
      APIRequest("/v1/log", "POST", std::move(body), "no file upload URL available");
  if (!req.ok()) return {std::nullopt, req.status()};
  // The host travels as a header and not in the query, so this call has no need of "?token".
  net::SetHeader(&req->headers, "Host-Name", host_name);
  return eps_[0]->SendReq(*req);
}

// Serves both Election and ElectionHeartbeat. The heartbeat flag changes only the log lines and
// error texts, so it has to agree with path. On a 2xx the reply body is returned as received, for
// the caller to decode.
absl::StatusOr<std::string> Halvern::DoElection(std::string_view path, std::string_view ns,
                                                std::string_view id, std::string body,
                                                bool heartbeat) const {
  absl::StatusOr<net::Request> req =
      APIRequest(path, "POST", std::move(body), "no election URL available");
  if (!req.ok()) return req.status();
  if (!absl::StrContains(req->url, "?token")) return absl::FailedPreconditionError("token missing");
  // Extends this request's own copy of the URL; the registered one stays as it was. With ns "ns"
  // and id "a1" the query ends in &namespace=ns&id=a1.
  req->url += QueryPair("namespace", ns) + QueryPair("id", id);
  HalvernLog()->Debugf("election sending %s%s", heartbeat ? "heartbeat " : "",
                       web::MaskURLToken(req->url, web::TokenMask::kKeepPrefix));
  SendResult r = eps_[0]->SendReq(*req);
  if (!r.err.ok()) {
    HalvernLog()->Errorf("%s", r.err.message());
    return r.err;
  }
  if (!r.resp) return ErrNoResponse();
  if (Is2xx(*r.resp)) {
    if (!heartbeat)
      HalvernLog()->Debugf("election %s ok",
                           web::MaskURLToken(req->url, web::TokenMask::kKeepPrefix));
    // r is local and not read again, so the body can be moved out without a copy.
    return std::move(r.resp->body);
  }
  if (heartbeat) {
    return absl::UnavailableError(absl::StrCat("election heartbeat failed: ", r.resp->body));
  }
  // The returned error holds only the reply body, so the status code is found in this log line
  // alone.
  HalvernLog()->Debugf("election failed: %d", r.resp->status_code);
  return absl::UnavailableError(absl::StrCat("election failed: ", r.resp->body));
}

absl::StatusOr<std::string> Halvern::Election(std::string_view ns, std::string_view id,
                                              std::string body) const {
  return DoElection("/v1/election", ns, id, std::move(body), false);
}

absl::StatusOr<std::string> Halvern::ElectionHeartbeat(std::string_view ns, std::string_view id,
                                                       std::string body) const {
  return DoElection("/v1/election/heartbeat", ns, id, std::move(body), true);
}

// The interval tells the outcomes apart. It stays 60 when no request could be built or the reply
// is not JSON, is -1 when no response came, and otherwise is the gateway's number, or 0 if the
// reply gives none.
Halvern::HalvernListReply Halvern::HalvernList() const {
  HalvernListReply out;
  out.interval = 60;
  absl::StatusOr<net::Request> req =
      APIRequest("/v2/list/halvern", "GET", "", "halvern list API not available");
  if (!req.ok()) {
    out.err = req.status();
    return out;
  }
  SendResult r = eps_[0]->SendReq(*req);
  // The response is tested before the error: if there is one it is parsed, and r.err matters only
  // when there is none.
  if (!r.resp) {
    out.interval = -1;
    out.err = r.err.ok() ? ErrNoResponse() : r.err;
    return out;
  }
  // The last argument turns exceptions off, so bad input yields a discarded value to test for. The
  // body alone decides the outcome; the HTTP status is not consulted.
  nlohmann::json doc = nlohmann::json::parse(r.resp->body, nullptr, false);
  if (doc.is_discarded()) {
    out.err = absl::InvalidArgumentError("invalid character in halvern list reply");
    HalvernLog()->Errorf("%s, body: %s", out.err.message(), r.resp->body);
    return out;
  }
  out.interval = 0;
  if (doc.is_object() && doc.contains("content") && doc["content"].is_object()) {
    const nlohmann::json& c = doc["content"];
    if (c.contains("halvern_list") && c["halvern_list"].is_array()) {
      for (const auto& u : c["halvern_list"]) {
        if (u.is_string()) out.urls.push_back(u.get<std::string>());
      }
    }
    // Only a JSON integer counts; 30.0 or "30" leaves the interval at 0.
    if (c.contains("interval") && c["interval"].is_number_integer()) {
      out.interval = c["interval"].get<int64_t>();
    }
  }
  HalvernLog()->Debugf("available halverns; %d urls, interval %d", out.urls.size(), out.interval);
  return out;
}

// Goes straight to the endpoint and not through APIRequest, so it needs its own check for an empty
// list, with its own message.
absl::StatusOr<std::string> Halvern::Pull(std::string_view query) const {
  if (eps_.empty()) return absl::FailedPreconditionError("halvern URL not set");
  return eps_[0]->QuorvelPull(query);
}

// Gives the gateway's clock minus the local one in whole seconds, positive when the gateway is
// ahead: 1005 against 1000 gives 5. The local clock is read after the reply arrives, so time spent
// on the way back lowers the result.
absl::StatusOr<int64_t> Halvern::DoTimeDiff() const {
  if (eps_.empty()) return NoHalvern();
  absl::StatusOr<net::Request> req =
      APIRequest("/v1/ntp", "GET", "", "url /v1/ntp not available");
  if (!req.ok()) return req.status();
  HalvernLog()->Debugf("NewRequest: %s", web::MaskURLToken(req->url, web::TokenMask::kKeepPrefix));
  SendResult r = eps_[0]->SendReq(*req);
  // Keeps the original code, so callers can still branch on it, and only prefixes the message.
  if (!r.err.ok()) return absl::Status(r.err.code(), absl::StrCat("doSendReq: ", r.err.message()));
  if (!r.resp) return ErrNoResponse();
  if (!Is2xx(*r.resp)) {
    return absl::UnavailableError(
        absl::StrFormat("ntp failed(status: %d): %s", r.resp->status_code, r.resp->body));
  }
  HalvernLog()->Debugf("ntp ok");
  nlohmann::json doc = nlohmann::json::parse(r.resp->body, nullptr, false);
  // The order matters: the key is looked up only once doc is known to be an object, and its type
  // is read only once it is known to exist.
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("timestamp_sec") ||
      !doc["timestamp_sec"].is_number_integer()) {
    HalvernLog()->Errorf("Unmarshal: %s", r.resp->body);
    return absl::InvalidArgumentError(absl::StrCat("decode ntp reply: ", r.resp->body));
  }
  return doc["timestamp_sec"].get<int64_t>() - static_cast<int64_t>(std::time(nullptr));
}

// A failure gives 0, the same as clocks that agree; only the log line tells the two apart.
int64_t Halvern::TimeDiff() const {
  absl::StatusOr<int64_t> d = DoTimeDiff();
  if (!d.ok()) {
    HalvernLog()->Errorf("doTimeDiff: %s", d.status().message());
    return 0;
  }
  return *d;
}

}  // namespace qv::gateway
