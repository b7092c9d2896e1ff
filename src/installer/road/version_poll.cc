/*
 * Polls the agent's ping endpoint and compares the reported version with the expected one. Failed
 * requests, unreadable replies and other versions all lead to the next attempt, since an agent
 * that is restarting can produce each of them for a while.
 */
#include "installer/road/version_poll.h"

#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/strview.h"
#include "installer/download.h"
#include "net/cli.h"

namespace qv::installer::road {

namespace {

// content.version of a ping reply; "" when the body does not hold it.
std::string PingVersion(base::Logger& l, const std::string& body) {
  // With exceptions turned off, bad JSON yields a discarded value instead of a throw. A body of
  // {"content":{"version":"1.2.3"}} gives "1.2.3"; a version given as a number gives "".
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    l.Errorf("json.Unmarshal: %s", "invalid ping reply");
    return "";
  }
  auto content = doc.find("content");
  if (content == doc.end() || !content->is_object()) return "";
  auto version = content->find("version");
  if (version == content->end() || !version->is_string()) return "";
  return version->get<std::string>();
}

}  // namespace

absl::Status CheckIsNewVersion(const std::string& base, const std::string& expect,
                               const PollPlan& plan) {
  std::shared_ptr<base::Logger> l = base::SLogger("installer");
  std::shared_ptr<net::Client> client = GetHTTPClient("");
  client->SetTimeout(plan.request_timeout);
  for (int i = 0; i < plan.attempts; ++i) {
    // The pause also precedes the first request, giving the agent time to start. With the default
    // plan the pauses add up to 1+2+...+10 = 55 seconds, besides the time spent on requests.
    plan.pause(i);
    net::Request req;
    req.method = "GET";
    // The path brings its own slash, so `base` should not end in one.
    req.url = base + "/v1/ping";
    absl::StatusOr<net::Response> resp = client->Do(std::move(req));
    if (!resp.ok()) {
      l->Warnf("get quorvel current version failed: %s, %dth retrying...",
               base::ToStd(resp.status().message()), i);
      continue;
    }
    const std::string got = PingVersion(*l, resp->body);
    if (got == expect) return absl::OkStatus();
    l->Warnf("current version: %s, expect %s", got, expect);
  }
  return absl::UnavailableError("check version failed");
}

}  // namespace qv::installer::road
