/*
 * Assembles the chain of handlers that an API request passes through and the routes at its end.
 * SetupRouter fixes the order: each middleware either calls Next, which runs the rest of the
 * chain, or aborts with a reply of its own, and code placed after Next sees the finished reply.
 * The handlers own what they need from the settings, such as the log writer, the CORS policy and
 * the parsed white list, so these are prepared once per router and not per request.
 */
#include "httpapi/setup_router.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "base/rotate_writer.h"
#include "base/strview.h"
#include "base/white_list.h"
#include "httpapi/api_errors.h"
#include "httpapi/api_metrics.h"
#include "httpapi/basic_routes.h"
#include "httpapi/build_info.h"
#include "httpapi/data_routes.h"
#include "httpapi/pipeline_debug.h"
#include "httpapi/route_registry.h"
#include "httpapi/zcx_routes.h"
#include "web/access_log.h"
#include "web/cors.h"
#include "web/url_token_mask.h"

namespace qv::httpapi {
namespace {

bool IsLoopbackIP(std::string_view text) {
  std::string s(text);
  unsigned char b[16];
  if (inet_pton(AF_INET, s.c_str(), b) == 1) return b[0] == 127;
  if (inet_pton(AF_INET6, s.c_str(), b) != 1) return false;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMapped, 12) == 0) return b[12] == 127;
  static constexpr unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(b, kOne, 16) == 0;
}

// A null result means no access log, and SetupRouter then installs no logging handler. A file that
// cannot be opened is logged and ends the same way, so it does not keep the server from starting.
std::shared_ptr<base::LogWriter> AccessLogWriter(const HttpServerConf& conf) {
  auto log = base::SLogger("http");
  if (conf.access_log.empty() || base::IsDiscardPath(conf.access_log)) return nullptr;
  if (conf.access_log == "stdout") {
    log->Info("set access log to stdout");
    return base::StdoutWriter();
  }
  // The shift turns megabytes into bytes, 32 becoming 33554432; widening to 64 bits first keeps
  // large settings from overflowing an int.
  auto w = base::RotatingWriter::Open(
      conf.access_log, {static_cast<int64_t>(conf.access_log_rotate_mb) << 20, 5, 30});
  if (!w.ok()) {
    log->Errorf("open access log %s failed: %s", conf.access_log,
                base::ToStd(w.status().message()));
    return nullptr;
  }
  log->Infof("set access log to %s", conf.access_log);
  return *std::move(w);
}

Handler AccessLog(std::shared_ptr<base::LogWriter> writer) {
  return [writer = std::move(writer)](Context& c) {
    const absl::Time start = absl::Now();
    // Everything below runs after the reply is decided, which gives the final status and the time
    // spent in the rest of the chain. Recovery sits further in, so a handler that throws is logged
    // too, with status 500.
    c.Next();
    const Request& r = c.request();
    web::AccessLogEntry e;
    e.end = absl::Now();
    e.status = c.Status();
    e.latency = e.end - start;
    e.client_ip = r.peer;
    e.x_forwarded_for = std::string(r.Header("X-Forwarded-For"));
    e.x_real_ip = std::string(r.Header("X-Real-IP"));
    e.remote_addr = std::string(r.Header("RemoteAddr"));
    e.method = r.method;
    // The query string may carry a token, as /restart does, so it is masked before the path
    // reaches the log.
    e.path = web::MaskURLToken(r.PathWithQuery(), web::TokenMask::kHideAll);
    e.errors = c.Errors();
    (void)writer->Write(web::RouterLogFormatter(e));
  };
}

void Refuse(Context& c, std::string message) {
  c.Render(web::HttpErr(web::MsgError{APIErr("public access disabled"), std::move(message)}));
  c.Abort();
}

// A format string for Page404: a literal percent sign has to be doubled, and the five %s take
// version, OS, architecture, build time and uptime in that order.
constexpr const char* kWelcomePage = R"(<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"><title>Halvern Endpoint</title></head>
<body>
<div style="width: 1000px; margin: 0 auto;">
<div style="width: 50%%; float: left;">
<pre>
  ___                            _
 / _ \ _   _  ___  _ ____   _____| |
| | | | | | |/ _ \| '__\ \ / / _ \ |
| |_| | |_| | (_) | |   \ V /  __/ |
 \__\_\\__,_|\___/|_|    \_/ \___|_|

Version:   %s
OS/Arch:   %s/%s
ReleaseAt: %s
Uptime:    %s
</pre>
</div>
</div>
<p style="clear: both; text-align: center;">Welcome to use Quorvel.</p>
</body>
</html>
)";

void MountBuiltins(Router* router, const HttpServerConf& conf) {
  const HandlerWrapper enveloped{true}, bare{false};
  auto log = base::SLogger("http");
  // Ping and time answer from memory; the others may wait.
  auto mount = [&](std::string_view method, std::string_view path, HandlerChain chain,
                   bool never_blocks = false) {
    // A route that cannot be mounted is logged and skipped, and the others are still served.
    absl::Status s = never_blocks ? router->HandleNonBlocking(method, path, std::move(chain))
                                  : router->Handle(method, path, std::move(chain));
    if (!s.ok()) log->Errorf("mount %s %s failed: %s", method, path, base::ToStd(s.message()));
  };
  const auto& lim = conf.req_limiter;
  mount("GET", "/v1/ntp", {bare.RawHTTPWrapper(lim, APINTP)}, true);
  mount("GET", "/v1/ping", {enveloped.RawHTTPWrapper(lim, APIPing)}, true);
  mount("GET", "/restart", {enveloped.RawHTTPWrapper(lim, APIRestart, {NewAPIRestartImpl(conf)})});
  // This handler does not go through RawHTTPWrapper, so the limiter stands before it in the chain
  // as a handler of its own.
  mount("GET", "/metrics", {LimiterMiddleware(lim), HTTPMetricsHandler});
  mount("POST", "/v1/pipeline/debug", {enveloped.RawHTTPWrapper(lim, apiPipelineDebugHandler)});
}

}  // namespace

bool IsLoopbackClient(const Request& r) {
  std::string_view xff = r.Header("X-Forwarded-For"), real = r.Header("X-Real-IP");
  // The peer address counts only without forwarding headers. Behind a proxy on the same host every
  // outside client would otherwise look local. The peer "@" is what StartUnixSession passes for
  // unix sockets.
  if (xff.empty() && real.empty()) return r.peer == "@" || IsLoopbackIP(r.peer);
  if (IsLoopbackIP(xff)) {
    base::SLogger("http")->Warn("forwarded loopback IP(forwarded-ip) not accepted");
  } else if (IsLoopbackIP(real)) {
    base::SLogger("http")->Warn("forwarded loopback(x-real-ip) IP not accepted");
  }
  return false;
}

Handler SetQVInfo() {
  return [](Context& c) {
    // Set before Next, so that refusals and error replies from further in carry it as well.
    c.SetHeader("X-Quorvel", Version() + "/" + HostName());
    c.Next();
  };
}

Handler Recovery() {
  return [](Context& c) {
    std::string what;
    try {
      c.Next();
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    // Reached only after a throw, as the normal path has returned. The exception's text goes to
    // stderr, while the client gets a 500 with an empty body.
    std::fprintf(stderr, "panic recovered: %s %s: %s\n", c.request().method.c_str(),
                 c.request().path.c_str(), what.c_str());
    c.Abort();
    c.Write(500, "", "");
  };
}

Handler CORSMiddleware(std::vector<std::string> allowed_origins) {
  return [policy = web::CORSPolicy(std::move(allowed_origins))](Context& c) {
    const Request& r = c.request();
    auto out = policy.Evaluate(r.method, r.path, r.Header("Origin"),
                               r.Header("Access-Control-Request-Headers"));
    for (auto& [k, v] : out.headers) c.SetHeader(k, std::move(v));
    // A preflight is answered here and goes no further, so it never meets the white list, which is
    // installed after this handler.
    if (out.preflight) {
      c.Write(204, "", "");
      c.Abort();
      return;
    }
    c.Next();
  };
}

Handler APIWhiteListMiddleware(const std::vector<std::string>& entries) {
  auto log = base::SLogger("http");
  // Filled here and only read once the handler exists, so copies of the handler can share one list
  // without a lock.
  auto items = std::make_shared<std::vector<base::WhiteListItem>>();
  for (const std::string& entry : entries) {
    std::string text = entry;
    // Plain entries may omit the leading slash: "metrics" becomes "/metrics", while "reg:"
    // patterns and absolute paths stay as they are.
    if (!absl::StartsWith(text, "reg:") && !text.empty() && text[0] != '/') text = "/" + text;
    auto item = base::NewWhiteListItem(text);
    if (!item.ok()) {
      log->Errorf("white list entry %s left out: %s", base::Quote(entry),
                  base::ToStd(item.status().message()));
      continue;
    }
    log->Infof("apply API %s to white list, is regex: %s", base::Quote(item->Text()),
               item->IsRegex() ? "true" : "false");
    items->push_back(*std::move(item));
  }
  return [items](Context& c) {
    const std::string& path = c.request().path;
    // A listed path is open to any address, and all other paths need a loopback client. If no
    // entry was usable, the list is empty and only loopback clients pass.
    if (!items->empty() && base::WhiteListMatched(*items, path)) {
      c.Next();
      return;
    }
    if (IsLoopbackClient(c.request())) {
      c.Next();
      return;
    }
    Refuse(c,
           absl::StrFormat("api %s disabled from external IP, only loopback(localhost) allowed%s",
                           path, items->empty() ? " (empty whitelist)" : ""));
  };
}

Handler Page404() {
  return [](Context& c) {
    c.SetHeader("Content-Type", "text/html");
    std::string page =
        absl::StrFormat(kWelcomePage, Version(), BuildOS(), BuildArch(), BuildAt(), UptimeText());
    // Counted under one fixed name, so that arbitrary unknown paths do not each become an API name
    // in the metrics.
    ObserveAPI("404-page", c.request(), StatusText(404), std::nullopt);
    c.Write(404, "", std::move(page));
  };
}

std::shared_ptr<const Router> SetupRouter(HttpServerConf* conf) {
  auto log = base::SLogger("http");
  if (conf->release_mode) log->Info("set router to release mode");
  auto router = std::make_shared<Router>();
  router->Use(SetQVInfo());
  // Placed outside Recovery so that it sees the 500 written there, and added as blocking because
  // writing the log may wait on a file.
  if (auto writer = AccessLogWriter(*conf)) router->UseBlocking(AccessLog(std::move(writer)));
  router->Use(Recovery());
  router->Use(CORSMiddleware(conf->api.allowed_cors_origins));
  if (!conf->api.disable_404page) router->NoRoute({Page404()});
  if (!conf->api.disable_whitelist) {
    // Has to come before the middleware is built, which parses public_apis once: a path added
    // later would be refused to outside clients.
    AddNewRegistedAPIs(&conf->api.public_apis);
    router->Use(APIWhiteListMiddleware(conf->api.public_apis));
  }
  ApplyRegistedAPIs(router.get());
  MountBuiltins(router.get(), *conf);
  MountDataRoutes(router.get(), *conf);
  CreateZCXRouter(router.get(), *conf);
  return router;
}

}  // namespace qv::httpapi
