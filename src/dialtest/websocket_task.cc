/*
 * Implements the websocket kind of dial test, from JSON keys to verdict. Rendering reads templates
 * from rawTask and writes the live fields; init then parses the rendered URL, timeout and limits,
 * so it has to come after rendering. run takes what init stored, passes one request to
 * WebsocketExchange and leaves either measurements or an error text in the run state. getResults
 * and checkResult read that state, and clear empties it so that one run's values do not show in
 * the next.
 */
#include "dialtest/websocket_task.h"

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "web/cors.h"
#include "gotext/go_duration.h"
#include "web/go_url.h"
#include "base/json_writer.h"
#include "web/netip.h"
#include "base/status.h"
#include "base/strview.h"
#include "dialtest/json_decode.h"
#include "dialtest/kinds.h"
#include "dialtest/probe_timeout.h"
#include "dialtest/verdict.h"
#include "dialtest/websocket_exchange.h"
#include "net/destination_guard.h"
#include "net/dial.h"

namespace qv::dialtest {

namespace websocket_json {

absl::Status DecodeResponseTime(const JsonObject& o, WebsocketResponseTime* v) {
  return FirstError({o.Get("is_contain_dns", &v->IsContainDNS), o.Get("target", &v->Target)});
}

absl::Status DecodeSuccess(const JsonObject& o, WebsocketSuccess* v) {
  // All three reads run before FirstError sees a status, so a failed decode can leave the record
  // partly filled.
  return FirstError({GetObjectList(o, "response_time", "WebsocketResponseTime", &v->ResponseTime,
                                   DecodeResponseTime),
                     o.Get("response_message", &v->ResponseMessage),
                     DecodeHeaderRules(o, "header", &v->Header)});
}

absl::Status DecodeRequest(const JsonObject& o, WebsocketOptRequest* v) {
  return FirstError({o.Get("timeout", &v->Timeout), o.Get("headers", &v->Headers)});
}

absl::Status DecodeAuth(const JsonObject& o, WebsocketOptAuth* v) {
  return FirstError({o.Get("username", &v->Username), o.Get("password", &v->Password)});
}

absl::Status DecodeAdvance(const JsonObject& o, WebsocketAdvanceOption* v) {
  return FirstError(
      {GetRecord(o, "request_options", "WebsocketOptRequest", &v->RequestOptions, DecodeRequest),
       GetRecord(o, "auth", "WebsocketOptAuth", &v->Auth, DecodeAuth)});
}

void EncodeSuccess(base::JsonWriter& w, const WebsocketSuccess& s) {
  w.BeginObject();
  // An empty list leaves no key, so a rule given as {} is written back as {}.
  if (!s.ResponseTime.empty()) {
    w.Key("response_time").BeginArray();
    for (const WebsocketResponseTime& rt : s.ResponseTime) {
      w.BeginObject().Key("is_contain_dns").Bool(rt.IsContainDNS);
      w.Key("target").String(rt.Target).EndObject();
    }
    w.EndArray();
  }
  EncodeRules(w, "response_message", s.ResponseMessage);
  EncodeHeaderRules(w, "header", s.Header);
  w.EndObject();
}

void EncodeAdvance(base::JsonWriter& w, const WebsocketAdvanceOption& a) {
  w.BeginObject();
  // The object is written whenever the record is present, even if both its keys turn out empty.
  if (const auto& r = a.RequestOptions) {
    w.Key("request_options").BeginObject();
    EncodeText(w, "timeout", r->Timeout);
    EncodeTextMap(w, "headers", r->Headers);
    w.EndObject();
  }
  if (const auto& auth = a.Auth) {
    w.Key("auth").BeginObject();
    EncodeText(w, "username", auth->Username);
    // An empty password leaves no key at all; getRawTask relies on this to hide it.
    EncodeText(w, "password", auth->Password);
    w.EndObject();
  }
  w.EndObject();
}

bool IsIP(std::string_view host) { return web::ParseAddr(host).ok(); }

// The request target of a URL text: its path and query as written, "/" when
// it has no path.
std::string RequestTarget(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const size_t path = url.find_first_of("/?#", start);
  std::string_view rest = path == std::string_view::npos ? "" : url.substr(path);
  rest = rest.substr(0, rest.find('#'));
  std::string out(rest);
  if (out.empty() || out.front() == '?') out.insert(0, "/");
  return out;
}

}  // namespace websocket_json

absl::Status WebsocketTask::DecodeOwnKeys(const JsonObject& o) {
  using namespace websocket_json;
  return FirstError(
      {o.Get("url", &URL), o.Get("message", &Message),
       GetObjectList(o, "success_when", "WebsocketSuccess", &SuccessWhen, DecodeSuccess),
       GetRecord(o, "advance_options", "WebsocketAdvanceOption", &AdvanceOptions, DecodeAdvance),
       o.Get("success_when_logic", &SuccessWhenLogic)});
}

void WebsocketTask::EncodeOwnKeys(base::JsonWriter& w) const {
  w.Key("url").String(URL);
  w.Key("message").String(Message);
  // Unlike advance_options, this key is written even when there is nothing in it.
  w.Key("success_when").BeginArray();
  for (const WebsocketSuccess& s : SuccessWhen) websocket_json::EncodeSuccess(w, s);
  w.EndArray();
  if (AdvanceOptions) {
    w.Key("advance_options");
    websocket_json::EncodeAdvance(w, *AdvanceOptions);
  }
  w.Key("success_when_logic").String(SuccessWhenLogic);
}

// Looks at the URL's presence only. A URL that does not parse, or a missing rule, comes to light
// in init, and a wrong scheme only in run.
absl::Status WebsocketTask::check() {
  if (URL.empty()) return absl::InvalidArgumentError("URL should not be empty");
  return absl::OkStatus();
}

absl::StatusOr<std::vector<std::string>> WebsocketTask::getHostName() {
  // The qualified name is needed because this member hides the free function. It works on URL
  // itself and not on hostname, so it can be called before init.
  absl::StatusOr<std::string> host = dialtest::getHostName(URL);
  if (!host.ok()) return host.status();
  return std::vector<std::string>{*std::move(host)};
}

// Turns the rendered settings into the values run and checkResult use. It stops at the first
// error, in the order timeout, rules, URL, and what was stored before that point stays.
absl::Status WebsocketTask::init() {
  absl::StatusOr<absl::Duration> d = ProbeTimeout(
      "websocket",
      AdvanceOptions && AdvanceOptions->RequestOptions ? AdvanceOptions->RequestOptions->Timeout
                                                       : "",
      absl::Seconds(30));
  if (!d.ok()) return d.status();
  timeout = *d;
  // A single empty rule, [{}], satisfies this check; only an empty list is refused.
  if (SuccessWhen.empty()) return absl::InvalidArgumentError("no any check rule");
  for (WebsocketSuccess& rule : SuccessWhen) {
    for (WebsocketResponseTime& rt : rule.ResponseTime) {
      // The limit has no default: an empty target is a parse error, while "0s" is accepted and
      // later skipped by checkResult.
      absl::StatusOr<absl::Duration> d = gotext::ParseDuration(rt.Target);
      if (!d.ok()) return d.status();
      rt.targetTime = *d;
    }
    for (auto& [name, rules] : rule.Header) {
      for (SuccessOption& o : rules) {
        // A bad regular expression is refused here, before anything is dialled.
        if (absl::Status s = genReg(o); !s.ok()) return s;
      }
    }
    for (SuccessOption& o : rule.ResponseMessage) {
      if (absl::Status s = genReg(o); !s.ok()) return s;
    }
  }
  absl::StatusOr<web::GoURL> u = web::ParseGoURL(URL);
  if (!u.ok()) return u.status();
  scheme = u->scheme;
  hostname = u->Hostname();
  port = u->Port();
  if (port.empty()) {
    port = scheme == "wss" ? "443" : scheme == "ws" ? "80" : "";
    parsedHost = net::JoinHostPort(hostname, port);
  } else {
    parsedHost = u->host;
  }
  target = websocket_json::RequestTarget(URL);
  return absl::OkStatus();
}

// Resets what run measures and leaves alone what init computed (timeout, scheme, port, target), so
// a prepared task can run again without a new init.
void WebsocketTask::clear() {
  reqCost = absl::ZeroDuration();
  reqDNSCost = absl::ZeroDuration();
  reqError.clear();
  sslCertNotAfter = 0;
  responseMessage.clear();
  resp.reset();
}

// Templates are read from rawTask, not from the live fields, so a second rendering starts from the
// template text again and not from earlier output. An error leaves the fields rendered so far in
// place.
absl::Status WebsocketTask::renderTemplate(const TemplateFuncs& fm) {
  if (absl::Status s = EnsureRawTask(rawTask); !s.ok()) return s;
  absl::StatusOr<std::string> url = task()->GetParsedString(rawTask->URL, fm);
  if (!url.ok()) return base::Wrap("render url failed", url.status());
  URL = *std::move(url);
  absl::StatusOr<std::string> message = task()->GetParsedString(rawTask->Message, fm);
  if (!message.ok()) return base::Wrap("render message failed", message.status());
  Message = *std::move(message);
  if (absl::Status s = renderSuccessWhen(fm); !s.ok())
    return base::Wrap("render success when failed", s);
  if (absl::Status s = renderAdvanceOptions(fm); !s.ok()) {
    return base::Wrap("render advance options failed", s);
  }
  return absl::OkStatus();
}

absl::Status WebsocketTask::renderSuccessWhen(const TemplateFuncs& fm) {
  // Raw and live rules are paired by position; both bounds are checked so that lists of different
  // length cannot be indexed past the end. Limits in response_time are not rendered.
  for (size_t i = 0; i < rawTask->SuccessWhen.size() && i < SuccessWhen.size(); ++i) {
    const WebsocketSuccess& raw = rawTask->SuccessWhen[i];
    WebsocketSuccess& live = SuccessWhen[i];
    for (size_t j = 0; j < raw.ResponseMessage.size() && j < live.ResponseMessage.size(); ++j) {
      if (absl::Status s =
              task()->renderSuccessOption(raw.ResponseMessage[j], live.ResponseMessage[j], fm);
          !s.ok()) {
        return base::Wrap("render success when failed", s);
      }
    }
    for (const auto& [name, rules] : raw.Header) {
      // operator[] adds an empty list for a name the live rule lacks; the loop below then has
      // nothing to fill.
      std::vector<SuccessOption>& out = live.Header[name];
      for (size_t k = 0; k < rules.size() && k < out.size(); ++k) {
        if (absl::Status s = task()->renderSuccessOption(rules[k], out[k], fm); !s.ok()) {
          return base::Wrap("render header failed", s);
        }
      }
    }
  }
  return absl::OkStatus();
}

absl::Status WebsocketTask::renderAdvanceOptions(const TemplateFuncs& fm) {
  if (!rawTask->AdvanceOptions) return absl::OkStatus();
  // The live records are created where missing, so the dereferences below are valid. Only header
  // values and the two credentials are rendered; header names and the timeout stay as configured.
  if (!AdvanceOptions) AdvanceOptions.emplace();
  const WebsocketAdvanceOption& raw = *rawTask->AdvanceOptions;
  if (raw.RequestOptions) {
    if (!AdvanceOptions->RequestOptions) AdvanceOptions->RequestOptions.emplace();
    for (const auto& [name, value] : raw.RequestOptions->Headers) {
      absl::StatusOr<std::string> v = task()->GetParsedString(value, fm);
      if (!v.ok())
        return base::Wrap("render request options failed: render header failed", v.status());
      AdvanceOptions->RequestOptions->Headers[name] = *std::move(v);
    }
  }
  if (raw.Auth) {
    if (!AdvanceOptions->Auth) AdvanceOptions->Auth.emplace();
    absl::StatusOr<std::string> user = task()->GetParsedString(raw.Auth->Username, fm);
    if (!user.ok())
      return base::Wrap("render auth failed: render auth username failed", user.status());
    AdvanceOptions->Auth->Username = *std::move(user);
    absl::StatusOr<std::string> password = task()->GetParsedString(raw.Auth->Password, fm);
    if (!password.ok()) {
      return base::Wrap("render auth failed: render auth password failed", password.status());
    }
    AdvanceOptions->Auth->Password = *std::move(password);
  }
  return absl::OkStatus();
}

std::vector<std::pair<std::string, std::string>> WebsocketTask::getHeader() const {
  std::map<std::string, std::string> table;
  if (AdvanceOptions && AdvanceOptions->RequestOptions)
    table = AdvanceOptions->RequestOptions->Headers;
  // Both parts must be non-empty, or no header is added. It replaces a configured "Authorization":
  // "al" and "pw" are joined to "al:pw" and sent as "Basic YWw6cHc=".
  if (AdvanceOptions && AdvanceOptions->Auth && !AdvanceOptions->Auth->Username.empty() &&
      !AdvanceOptions->Auth->Password.empty()) {
    table["Authorization"] =
        "Basic " + absl::Base64Escape(absl::StrCat(AdvanceOptions->Auth->Username, ":",
                                                   AdvanceOptions->Auth->Password));
  }
  // A configured Host wins unless it is empty. The fallback is the bare host name without the
  // port.
  if (auto it = table.find("Host"); it == table.end() || it->second.empty())
    table["Host"] = hostname;
  std::vector<std::pair<std::string, std::string>> headers{{"Host", table["Host"]}};
  // Host is skipped because it already stands first, where run expects it; the others follow in
  // the map's byte order.
  for (auto& [name, value] : table) {
    if (name != "Host") headers.emplace_back(name, std::move(value));
  }
  return headers;
}

absl::Status WebsocketTask::run() {
  const absl::Time start = absl::Now();
  // One absolute deadline covers lookup, dial and exchange, so a slow lookup leaves less time for
  // the rest.
  const absl::Time deadline = start + timeout;
  if (scheme != "ws" && scheme != "wss") {
    reqError = "malformed ws or wss URL";
    return absl::OkStatus();
  }
  WebsocketExchangeRequest req;
  req.tls = scheme == "wss";
  req.port = port;
  req.server_name = hostname;
  // An address literal skips the lookup only when there is no guard; with one, the literal goes
  // through Allowed as well.
  if (websocket_json::IsIP(hostname) && guard_ == nullptr) {
    req.ip = hostname;
  } else {
    absl::StatusOr<std::vector<std::string>> ips = guard_ != nullptr
                                                       ? guard_->Allowed(hostname, deadline)
                                                       : net::LookupHost(hostname, deadline);
    if (!ips.ok()) {
      reqError = std::string(ips.status().message());
      return absl::OkStatus();
    }
    if (ips->empty()) {
      reqError = absl::StrFormat("invalid host: %s, found no ip record", hostname);
      return absl::OkStatus();
    }
    // Only the first address is dialled; there is no fallback to the others.
    req.ip = ips->front();
    reqDNSCost = absl::Now() - start;
  }
  std::vector<std::pair<std::string, std::string>> headers = getHeader();
  // WebsocketExchange takes Host as a separate field, so it is moved out of the front entry before
  // that entry is erased.
  req.host = std::move(headers.front().second);
  headers.erase(headers.begin());
  req.headers = std::move(headers);
  req.target = target;
  req.message = Message;
  req.deadline = deadline;
  // The dial gets at most 45 seconds, counted from after the lookup. With a timeout of 30 s the
  // overall deadline comes first; with 2 minutes the cap does.
  req.dial_deadline = std::min(deadline, absl::Now() + absl::Seconds(45));

  WebsocketExchangeOutcome out = WebsocketExchange(req);
  // Copied before the dial is judged, because the certificate may be known although the upgrade
  // failed.
  if (out.cert_not_after) sslCertNotAfter = absl::ToUnixMicros(*out.cert_not_after);
  if (!out.dial.ok()) {
    reqError = std::string(out.dial.message());
    // reqCost is still zero here, so dropping the lookup time too makes a failed dial report a
    // response time of 0.
    reqDNSCost = absl::ZeroDuration();
    return absl::OkStatus();
  }
  // Cost and handshake are stored before the exchange is judged, so a read that times out still
  // reports the connection time and the response headers.
  reqCost = out.dial_cost;
  if (out.response) resp = Handshake{out.response->status, std::move(out.response->headers)};
  if (!out.exchange.ok()) {
    reqError = std::string(out.exchange.message());
    return absl::OkStatus();
  }
  responseMessage = std::move(out.reply);
  return absl::OkStatus();
}

// Collects a reason for each failed check and notes whether at least one passed. It does not
// decide the verdict: getResults gives both to Conclude together with SuccessWhenLogic.
std::pair<std::vector<std::string>, bool> WebsocketTask::checkResult() {
  std::vector<std::string> reasons;
  bool passed = false;
  for (const WebsocketSuccess& rule : SuccessWhen) {
    for (const WebsocketResponseTime& rt : rule.ResponseTime) {
      const absl::Duration cost = rt.IsContainDNS ? reqCost + reqDNSCost : reqCost;
      // A limit of zero or less is neither a pass nor a failure.
      if (rt.targetTime <= absl::ZeroDuration()) continue;
      // A cost equal to the limit passes. With 80 ms to connect, 30 ms of lookup and a limit of
      // 100 ms, the check passes without the lookup and fails at 110 ms with it.
      if (cost > rt.targetTime) {
        reasons.push_back(absl::StrFormat("response time(%s) larger than %s",
                                          gotext::DurationString(cost),
                                          gotext::DurationString(rt.targetTime)));
      } else {
        passed = true;
      }
    }
    for (const SuccessOption& m : rule.ResponseMessage) {
      if (absl::Status s = m.check(responseMessage, "response message"); !s.ok()) {
        reasons.emplace_back(s.message());
      } else {
        passed = true;
      }
    }
    // Without a handshake there are no headers to judge; header rules then add neither reasons nor
    // a pass.
    if (!resp) continue;
    for (const auto& [name, rules] : rule.Header) {
      // Names match in any case and the first match is used. A header the server did not send is
      // judged as an empty value.
      std::string value;
      for (const auto& [k, v] : resp->headers) {
        if (absl::EqualsIgnoreCase(k, name)) {
          value = v;
          break;
        }
      }
      const std::string subject = absl::StrFormat("Websocket header `%s'", name);
      for (const SuccessOption& o : rules) {
        if (absl::Status s = o.check(value, subject); !s.ok()) {
          reasons.emplace_back(s.message());
        } else {
          passed = true;
        }
      }
    }
  }
  return {reasons, passed};
}

Result WebsocketTask::getResults() {
  Result r;
  r.tags = {{"status", "FAIL"}, {"proto", "websocket"}, {"name", task()->Name}, {"url", URL}};
  // Applied after the defaults, so a configured tag such as "proto" replaces the built-in one.
  for (const auto& [k, v] : task()->Tags) r.tags[k] = v;
  // Both time fields carry this total of connection and lookup: 1.2 ms plus 0.3 ms is stored as
  // 1500 in each.
  const int64_t cost_us = absl::ToInt64Microseconds(reqCost + reqDNSCost);
  r.fields["response_time"] = cost_us;
  r.fields["response_time_with_dns"] = cost_us;
  r.fields["response_message"] = responseMessage;
  r.fields["sent_message"] = Message;
  r.fields["success"] = int64_t{-1};
  AddCertificateExpiry(r.fields, sslCertNotAfter, now_());

  auto [reasons, passed] = checkResult();
  // Keys in byte order: fail_reason, response_header, response_time.
  Conclude(
      *task(), r, std::move(reasons), passed, reqError, SuccessWhenLogic,
      [&](base::JsonWriter& w, const std::string* fail_reason) {
        // A null reason means the test passed, and the message then holds only the time. On
        // failure the headers are added if there is a reason text and the upgrade had succeeded.
        if (!fail_reason) {
          w.Key("response_time").Int(cost_us);
          return;
        }
        if (fail_reason->empty() || !resp) return;
        std::map<std::string, std::vector<std::string>> headers;
        for (const auto& [k, v] : resp->headers) {
          // Spellings that differ only in case fall under one canonical name, with their values in
          // the order received.
          headers[web::CanonicalHeaderKey(k)].push_back(v);
        }
        w.Key("response_header").SortedObject(headers, [](base::JsonWriter& jw, const auto& vs) {
          jw.BeginArray();
          for (const std::string& v : vs) jw.String(v);
          jw.EndArray();
        });
      });
  return r;
}

absl::StatusOr<std::string> WebsocketTask::getRawTask(std::string_view task_json) {
  return KindRawTaskText<WebsocketTask>(task_json, "websocket", [](TaskChild& t) {
    // The password is emptied before the text is written, so its key is missing from the raw task.
    // The username stays.
    auto& ws = static_cast<WebsocketTask&>(t);
    if (ws.AdvanceOptions && ws.AdvanceOptions->Auth) ws.AdvanceOptions->Auth->Password.clear();
  });
}

// Has to run before NewKind is asked for this kind.
void RegisterWebsocketKind() {
  RegisterKind("WEBSOCKET", [] { return std::make_unique<WebsocketTask>(); });
}

}  // namespace qv::dialtest
