/*
 * Mounts the /v1/zcx routes and answers their requests. Each request first passes a guard that
 * wants an internal peer address and the configured secret; a handler then reads or changes
 * configuration files, reports information or statistics, or reloads. Handlers reply in the ZCX
 * envelope, while refusals by the guard and a lack of body budget are rendered as ordinary HTTP
 * errors. The configuration handlers share one read-only ConfigFiles object.
 */
#include "httpapi/zcx_routes.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "base/logger.h"
#include "base/strview.h"
#include "config/config.h"
#include "web/body_budget.h"
#include "httpapi/api_errors.h"
#include "httpapi/lifecycle.h"
#include "httpapi/zcx_config_files.h"
#include "httpapi/zcx_info.h"
#include "httpapi/zcx_log.h"
#include "httpapi/zcx_stats.h"
#include "httpapi/zcx_workspace.h"
#include "gateway/halvern.h"
#include "nlohmann/json.hpp"

namespace qv::httpapi {
namespace {

// Added to the current time for each reload, as ReloadQuorvel takes a point in time, not a
// duration.
constexpr absl::Duration kReloadDeadline = absl::Hours(1);

// Abort is needed after Render: it keeps the route's own handler from running once the refusal is
// written.
void RefuseZcx(Context& c, std::string message) {
  c.Render(web::HttpErr(web::MsgError{APIErr("public access disabled"), std::move(message)}));
  c.Abort();
}

// An empty configured secret matches nothing, so the routes stay closed until one is set. Sizes
// are compared first because CRYPTO_memcmp reads want.size() bytes from both sides; its running
// time doesn't tell where they differ.
bool SecretMatches(std::string_view got, const std::string& want) {
  return !want.empty() && got.size() == want.size() &&
         CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

std::optional<ResponseError> BadJSON() {
  return ResponseError{400, "param.json.invalid", "body invalid json format"};
}

void GetConfig(const ConfigFiles& files, Context& c) {
  auto got = files.DoGetConfig(c.request().Query("path"));
  if (auto* err = std::get_if<ResponseError>(&got)) return ZCXFail(c, *err);
  // dump turns the text into a quoted and escaped JSON string, since ZCXSuccess inserts its
  // content as it stands.
  ZCXSuccess(c, nlohmann::json(std::get<std::string>(got)).dump());
}

// What decoding a save request holds per body byte, about: the configuration
// text taken out of the JSON and the TOML tree that checks it.
constexpr int64_t kDecodedBytesPerConfigByte = 2;

void SaveConfig(const ConfigFiles& files, Context& c) {
  // The body is in the body budget already; what decoding makes beside it is
  // taken from there too, so that parallel large saves stay within it.
  web::BudgetHold decoded;
  // A body of 3 MiB asks for 6 MiB, but no request asks for more than half of the budget.
  const int64_t share =
      std::min<int64_t>(web::BodyBudget() / 2,
                        static_cast<int64_t>(c.request().body.size()) * kDecodedBytesPerConfigByte);
  // Has to come before parsing, which is what uses the memory. If the share isn't granted within
  // the wait, the client is told to retry after one second.
  if (!decoded.Grow(share, web::kBodyBudgetWait)) {
    const web::MsgError busy = ServerBusyErr();
    c.SetHeader("Retry-After", "1");
    return c.Render(web::HttpRespf(busy.Err, busy.Message));
  }
  auto p = ParseSaveConfigParam(c.request().body);
  if (!p) {
    ZcxLog()->Error("Json unmarshal error: body is not a save request");
    return ZCXFail(c, BadJSON());
  }
  if (auto err = files.DoSaveConfig(*p)) return ZCXFail(c, err);
  ZCXSuccess(c, SavedConfigJSON(*p));
}

void DeleteConfig(const ConfigFiles& files, Context& c) {
  auto p = ParseDeleteConfigParam(c.request().body);
  if (!p) {
    ZcxLog()->Error("Json unmarshal error: body is not a delete request");
    return ZCXFail(c, BadJSON());
  }
  if (auto err = files.DoDeleteConfig(p->inputName, p->path)) return ZCXFail(c, err);
  ZCXSuccess(c);
}

void Stat(Context& c) {
  auto stats = GetQuorvelStats();
  if (!stats.ok()) {
    ZcxLog()->Errorf("get quorvel stats failed: %s", base::ToStd(stats.status().message()));
    return ZCXFail(c);
  }
  ZCXSuccess(c, *stats);
}

// Until a lookup succeeds every info request asks the gateway again; a
// failure only leaves workspace_uuid empty.
void Info(const HttpServerConf& conf, Context& c) {
  // A borrowed pointer, used only during this call; without a main configuration or gateway the
  // lookup is skipped.
  const gateway::Halvern* hv = conf.main_config ? conf.main_config->Halvern.get() : nullptr;
  if (WorkspaceUUID().empty() && hv != nullptr) {
    // Folds a transport error and a missing response into err, so SetWorkspace sees one kind of
    // failure. The response is touched only after both checks.
    auto query = [hv](std::string body) {
      gateway::SendResult r = hv->WorkspaceQuery(std::move(body));
      if (!r.err.ok()) return WorkspaceReply{.err = r.err};
      if (!r.resp) return WorkspaceReply{.err = absl::UnavailableError("no response")};
      return WorkspaceReply{.status = r.resp->status_code, .body = std::move(r.resp->body)};
    };
    if (absl::Status s = SetWorkspace(hv->GetTokens(), query); !s.ok()) {
      ZcxLog()->Errorf("set workspace failed: %s", base::ToStd(s.message()));
    }
  }
  ZCXSuccess(c, ZCXInfoJSON(conf));
}

// The reload's steps run in this request, so a failure is answered; the
// restart of the server this request runs on follows the reply (a stopping
// server waits for its requests).
void Reload(Context& c) {
  if (absl::Status s = ReloadQuorvel(absl::Now() + kReloadDeadline); !s.ok()) {
    ZcxLog()->Errorf("reload quorvel failed: %s", base::ToStd(s.message()));
    // Code 0 becomes 500 in ZCXFailBody.
    return ZCXFail(c, ResponseError{0, "system.reload.error", "reload quorvel error"});
  }
  ZCXSuccess(c);
}

}  // namespace

// Takes an address in text form without a port; text that is neither IPv4 nor IPv6 counts as not
// internal.
bool IsInternalIP(std::string_view ip) {
  std::string s(ip);
  unsigned char b[16];
  if (inet_pton(AF_INET, s.c_str(), b) == 1) {
    // Accepts loopback, the private ranges, link-local, 224.0.0.x multicast and 0.0.0.0. The mask
    // covers 172.16 to 172.31: 20 & 0xf0 is 16 and passes, 32 & 0xf0 is 32 and doesn't.
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 224 && b[1] == 0 && b[2] == 0) ||
           (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
  }
  if (inet_pton(AF_INET6, s.c_str(), b) != 1) return false;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMapped, 12) == 0) {
    return IsInternalIP(absl::StrFormat("%d.%d.%d.%d", b[12], b[13], b[14], b[15]));
  }
  bool zero_head = true;
  for (int i = 0; i < 15; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  return (b[0] & 0xfe) == 0xfc ||                              // fc00::/7
         (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ||            // fe80::/10
         (b[0] == 0xff && (b[1] & 0x0f) == 0x02);              // link-local multicast
}

Handler ZCXGuard(std::string secret) {
  return [secret = std::move(secret)](Context& c) {
    const Request& r = c.request();
    // The address is tested before the secret, so an outside peer gets the same refusal whether or
    // not its secret is right. A peer of "@" is shown as empty in the message.
    if (r.peer == "@" || !IsInternalIP(r.peer)) {
      return RefuseZcx(c, absl::StrFormat("api %s disabled from IP %s, only internal network allowed",
                                       r.path, r.peer == "@" ? "" : r.peer));
    }
    if (!SecretMatches(r.Header(kZCXSecretHeader), secret)) {
      return RefuseZcx(c, absl::StrFormat("api %s disabled: remote-control secret missing or wrong",
                                       r.path));
    }
    c.Next();
  };
}

void CreateZCXRouter(Router* router, const HttpServerConf& conf) {
  // Shared by the handlers below, which run after this function has returned and so need to keep
  // the object alive themselves.
  auto files = std::make_shared<const ConfigFiles>(conf.install_dir);
  auto group = router->NewGroup("/v1/zcx", {ZCXGuard(conf.zcx_secret)});
  // A route that can't be mounted is logged and the remaining ones are still tried.
  auto mount = [&](std::string_view method, std::string_view path, Handler h) {
    if (absl::Status s = group.Handle(method, path, {std::move(h)}); !s.ok()) {
      ZcxLog()->Errorf("mount %s /v1/zcx%s failed: %s", method, path, base::ToStd(s.message()));
    }
  };
  mount("GET", "/reload", Reload);
  // conf is copied into the handler because the reference may not outlive this call.
  mount("GET", "/info", [conf](Context& c) { Info(conf, c); });
  mount("GET", "/stat", Stat);
  mount("GET", "/config", [files](Context& c) { GetConfig(*files, c); });
  mount("POST", "/saveConfig", [files](Context& c) { SaveConfig(*files, c); });
  mount("DELETE", "/config", [files](Context& c) { DeleteConfig(*files, c); });
}

}  // namespace qv::httpapi
