// http_request: one HTTP or HTTPS exchange built from script values. The
// destination is checked by the address guard on the address actually
// connected to, for the first request and for every redirect; the call's
// value is {"status_code", "body"} or nil for any failure.

#include "scripthost/fn_net_http.h"

#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "web/cors.h"
#include "web/decompress.h"
#include "base/strview.h"
#include "net/cli.h"
#include "web/url.h"
#include "scripthost/fn_net_builtins.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::netfn {
namespace {

using script::CallExpr;
using script::DType;
using script::Task;

constexpr absl::Duration kConnectTimeout = absl::Seconds(30);
constexpr int kMaxRedirectTargets = 9;

struct HTTPState {
  HTTPRequestSettings settings;
  std::shared_ptr<const net::DestinationGuard> guard;
  std::shared_ptr<net::Client> client;
};

std::shared_ptr<const HTTPState> MakeState(HTTPRequestSettings s) {
  auto st = std::make_shared<HTTPState>();
  st->guard = std::make_shared<net::DestinationGuard>(s.rules, FuncsLog(), s.resolve, s.connect);
  net::Options o = net::NewOptions();
  o.DialTimeout = kConnectTimeout;
  o.DialKeepAlive = absl::Seconds(30);
  o.TLSHandshakeTimeout = absl::Seconds(10);
  o.MaxIdleConns = 100;
  o.IdleConnTimeout = absl::Seconds(90);
  o.ExpectContinueTimeout = absl::Seconds(1);
  o.MaxResponseBodySize = s.max_body_size;
  o.DialContext = net::GuardedDialer(st->guard, kConnectTimeout);
  st->client = net::Cli(&o);
  st->client->SetTimeout(s.timeout);
  st->settings = std::move(s);
  return st;
}

std::mutex& StateMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<const HTTPState>& StateSlot() {
  static auto* slot = new std::shared_ptr<const HTTPState>();
  return *slot;
}

std::shared_ptr<const HTTPState> CurrentState() {
  std::lock_guard lock(StateMutex());
  std::shared_ptr<const HTTPState>& slot = StateSlot();
  if (slot == nullptr) slot = MakeState({});
  return slot;
}

bool WebScheme(const web::URL& u) { return u.scheme == "http" || u.scheme == "https"; }

// The destination's host with the addresses it may use, or nullopt when the
// function is switched off, the URL does not parse, is not http(s) or its
// host is refused.
std::optional<net::CheckedHost> FilterURL(const HTTPState& st, const std::string& text) {
  if (st.settings.disabled) return std::nullopt;
  absl::StatusOr<web::URL> u = web::ParseURL(text);
  if (!u.ok() || !WebScheme(*u) || u->host.empty()) return std::nullopt;
  absl::StatusOr<std::vector<std::string>> ips =
      st.guard->Allowed(u->host, absl::Now() + st.settings.timeout);
  if (!ips.ok()) return std::nullopt;
  return net::CheckedHost{u->host, *std::move(ips)};
}

// The request body a script value stands for; nullopt for none.
std::optional<std::string> buildBody(const script::Value& v) {
  if (v.type != DType::kStr && v.type != DType::kList && v.type != DType::kMap &&
      v.type != DType::kFloat && v.type != DType::kInt && v.type != DType::kBool) {
    return std::nullopt;
  }
  absl::StatusOr<std::string> text = script::Conv2String(v.v, v.type);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

ErrPtr EvalStr(Task& task, const script::Node* arg, std::string* out) {
  script::Value v;
  if (ErrPtr e = script::RunStmt(task, arg, &v)) return e;
  if (v.type != DType::kStr) return ErrAt(task, arg, "param data type expect string");
  *out = std::get<std::string>(std::move(v.v));
  return nullptr;
}

ErrPtr ReturnNil(Task& task) {
  task.Regs.ReturnAppend(std::monostate{}, DType::kNil);
  return nullptr;
}

absl::Status CheckRedirect(const web::URL& next, int redirects) {
  if (redirects > kMaxRedirectTargets) {
    return absl::FailedPreconditionError("stopped after 10 redirects");
  }
  if (!WebScheme(next)) return net::UnsupportedProtocolError(next.scheme);
  return absl::OkStatus();
}

ErrPtr HTTPRequestChecking(Task& task, CallExpr& call) {
  if (absl::Status st = normalizeFuncArgsDeprecated(call, {"method", "url", "headers", "body"}, 2);
      !st.ok()) {
    return ErrAtName(task, call, base::ToStd(st.message()));
  }
  return nullptr;
}

ErrPtr HTTPRequest(Task& task, const CallExpr& call) {
  std::string method, url;
  if (ErrPtr e = EvalStr(task, call.Param[0], &method)) return e;
  if (ErrPtr e = EvalStr(task, call.Param[1], &url)) return e;
  std::shared_ptr<const HTTPState> st = CurrentState();
  std::optional<net::CheckedHost> checked = FilterURL(*st, url);
  if (!checked) return ReturnNil(task);

  net::Request req;
  if (const script::Node* arg = call.Param[2]) {
    script::Value h;
    if (ErrPtr e = script::RunStmt(task, arg, &h)) return e;
    if (h.type != DType::kMap) return ErrAt(task, arg, "param data type expect map");
    for (const auto& [k, v] : std::get<script::MapPtr>(h.v)->items) {
      if (script::DectDataType(v) != DType::kStr) continue;
      std::string name = web::CanonicalHeaderKey(k);
      if (name != "Host") net::SetHeader(&req.headers, name, std::get<std::string>(v));
    }
  }
  if (const script::Node* arg = call.Param[3]) {
    script::Value b;
    if (ErrPtr e = script::RunStmt(task, arg, &b)) return e;
    req.body = buildBody(b).value_or("");
  }
  req.method = method.empty() ? "GET" : method;
  if (!net::IsHTTPToken(req.method)) return ReturnNil(task);
  req.url = url;
  bool decode = !net::HeaderValue(req.headers, "Accept-Encoding").has_value();
  if (decode) net::SetHeader(&req.headers, "Accept-Encoding", "gzip");
  req.max_body_size = st->settings.max_body_size;
  req.dial = net::GuardedDialer(st->guard, kConnectTimeout, std::move(checked));
  req.check_redirect = CheckRedirect;

  absl::StatusOr<net::Response> resp = st->client->Do(std::move(req));
  if (!resp.ok()) return ReturnNil(task);
  std::string body = std::move(resp->body);
  std::optional<std::string_view> enc = net::HeaderValue(resp->headers, "Content-Encoding");
  if (decode && enc && absl::EqualsIgnoreCase(base::ToAbsl(*enc), "gzip")) {
    absl::StatusOr<std::string> plain =
        web::UnGZip(body, static_cast<size_t>(st->settings.max_body_size));
    if (!plain.ok()) return ReturnNil(task);
    body = *std::move(plain);
  }
  script::MapPtr out = script::NewMap();
  out->items["status_code"] = int64_t{resp->status_code};
  out->items["body"] = std::move(body);
  task.Regs.ReturnAppend(std::move(out), DType::kMap);
  return nullptr;
}

}  // namespace

Builtin HTTPRequestBuiltin() {
  Builtin b;
  b.name = "http_request";
  b.check = HTTPRequestChecking;
  b.call = HTTPRequest;
  b.categories = {"Other"};
  b.en = {"fn http_request(method: str, url: str, headers: map, body: any) map",
          "Sends an HTTP or HTTPS request and gives a map with `status_code` and `body`, or nil "
          "when no answer was obtained (refused destination, transport error, time-out after "
          "10 s, too many redirects). Internal destinations (loopback, private and link-local "
          "networks) are refused unless the pipeline settings allow them. A str body is sent as "
          "it is, a list or map as JSON; no Content-Type is added.",
          "- `method`: GET, POST, ... (empty means GET)\n- `url`: the URL\n- `headers`: "
          "request headers (str values only)\n- `body`: the request body",
          "resp = http_request(\"GET\", \"http://example.com/api\", {\"Accept\": "
          "\"application/json\"})\nif resp != nil {\n    add_key(api_status, "
          "resp[\"status_code\"])\n}"};
  b.zh = {
      "fn http_request(method: str, url: str, headers: map, body: any) map",
      "发送 HTTP 或 HTTPS 请求，返回包含 `status_code` 和 `body` 的 map；未得到响应时（目标被拒绝、"
      "传输错误、10 秒超时、重定向过多）返回 nil。除非 pipeline "
      "配置允许，内网目标（回环、私有和链路本地"
      "网络）会被拒绝。str 类型的 body 原样发送，list 或 map 以 JSON 发送；不会自动添加 "
      "Content-Type。",
      "- `method`: GET、POST 等（空字符串即 GET）\n- `url`: URL\n- `headers`: 请求头（仅 str 值）\n"
      "- `body`: 请求体",
      b.en.example};
  return b;
}

}  // namespace qv::scripthost::netfn

namespace qv::scripthost {

void SetHTTPRequestSettings(HTTPRequestSettings settings) {
  auto st = netfn::MakeState(std::move(settings));
  std::lock_guard lock(netfn::StateMutex());
  netfn::StateSlot() = std::move(st);
}

}  // namespace qv::scripthost
