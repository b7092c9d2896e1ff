/*
 * Carries out an HTTP dial test: it prepares a client, fills templates, sends the request, times
 * its phases and judges the answer. init builds the client that run needs, and renderTemplate
 * rewrites the live fields from an unrendered copy of the task. run leaves its outcome in members
 * (response, error text, times, script result), which checkResult, getResults and getVariableValue
 * read afterwards. clear drops that outcome between runs. A request that cannot be built or sent
 * is recorded as error text and becomes a failed result, not an error status from run.
 */
#include "dialtest/http_task.h"

#include <utility>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/base64.h"
#include "base/install_paths.h"
#include "base/sem.h"
#include "web/cors.h"
#include "gotext/go_duration.h"
#include "base/json_writer.h"
#include "dialtest/kinds.h"
#include "dialtest/probe_timeout.h"
#include "dialtest/multipart.h"
#include "net/options.h"
#include "web/url.h"

namespace qv::dialtest {
namespace http_run {

constexpr absl::Duration kDefaultTimeout = absl::Seconds(60);

// Matches the whole text, case included, so "application/json; charset=utf-8" is refused; an empty
// type and "None" are accepted.
bool IsKnownBodyType(std::string_view t) {
  for (std::string_view k : {"", "None", "text/xml", "text/html", "text/plain", "application/json",
                             "multipart/form-data", "application/x-www-form-urlencoded"}) {
    if (t == k) return true;
  }
  return false;
}

// The division is on integers, so part microseconds are dropped: 1999 ns gives 1.0.
double Micros(absl::Duration d) { return static_cast<double>(absl::ToInt64Nanoseconds(d) / 1000); }

// The host part of "host:port" (brackets of IPv6 dropped); the whole text
// when it has no port.
std::string HostPart(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::string(addr);
  std::string_view host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // For "fe80::1" the cut leaves "fe80:", and the colon still in it shows that the last one did
    // not introduce a port.
    return std::string(addr);  // a bare IPv6 address without port
  }
  return std::string(host);
}

absl::Status OnlyBase64() {
  return absl::InvalidArgumentError("only base64 encoding is supported for file encoding");
}

// The multipart body of `b`; sets *content_type to its type with boundary.
absl::StatusOr<std::string> MultipartBody(const HTTPOptBody& b, std::string* content_type) {
  // Form fields are written first, in key order, then the files in list order. On a bad file the
  // function returns before *content_type is set, so the caller must look at the status first.
  MultipartWriter w;
  for (const auto& [k, v] : b.Form) w.WriteField(k, v);
  for (const HTTPOptBodyFile& f : b.Files) {
    if (f.Encoding != "base64") return OnlyBase64();
    std::string bytes;
    if (absl::Status s = base::base64::Decode(f.Content, &bytes); !s.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat("failed to decode base64 file content: ", std::string(s.message())));
    }
    w.WriteFile(f.Name, f.OriginalFileName, bytes);
  }
  *content_type = w.ContentType();
  return w.Close();
}

// Integer division keeps the class digit: 404 / 100 is 4, giving "4xx".
std::string StatusText(int code) { return absl::StrFormat("%dxx", code / 100); }

}  // namespace http_run

// Looks at the files whatever the body type is, while MultipartBody repeats the test only for a
// body that is really sent as multipart.
absl::Status HTTPTask::check() {
  if (!AdvanceOptions || !AdvanceOptions->RequestBody) return absl::OkStatus();
  for (const HTTPOptBodyFile& f : AdvanceOptions->RequestBody->Files) {
    if (f.Encoding != "base64") return http_run::OnlyBase64();
  }
  return absl::OkStatus();
}

absl::Status HTTPTask::init() {
  using namespace http_run;
  absl::StatusOr<absl::Duration> timeout = ProbeTimeout(
      "HTTP", AdvanceOptions ? AdvanceOptions->RequestTimeout : "", kDefaultTimeout);
  if (!timeout.ok()) return timeout.status();
  // Redirects are followed when there are no request options at all; once that block exists, its
  // FollowRedirect decides.
  followRedirect_ = !(AdvanceOptions && AdvanceOptions->RequestOptions &&
                      !AdvanceOptions->RequestOptions->FollowRedirect);
  if (AdvanceOptions && AdvanceOptions->RequestBody &&
      !IsKnownBodyType(AdvanceOptions->RequestBody->BodyType)) {
    return absl::InvalidArgumentError(
        absl::StrFormat("invalid body type: `%s'", AdvanceOptions->RequestBody->BodyType));
  }
  net::Options opts = net::NewOptions();
  opts.MaxResponseBodySize = maxBodySize_;
  if (AdvanceOptions && AdvanceOptions->Certificate) {
    const HTTPOptCertificate& c = *AdvanceOptions->Certificate;
    net::TLSSettings tls;
    // The ignore flag takes precedence: with it set, the task's CA is not loaded. With neither the
    // flag nor a CA, opts keeps the TLS settings NewOptions gave it.
    if (c.IgnoreServerCertificateError) {
      tls.insecure_skip_verify = true;
      opts.TLSClientConfig = tls;
    } else if (!c.CaCert.empty()) {
      tls.root_ca_pems.push_back(c.CaCert);
      if (!c.Certificate.empty() || !c.PrivateKey.empty()) {
        tls.cert_pem = c.Certificate;
        tls.key_pem = c.PrivateKey;
      }
      opts.TLSClientConfig = tls;
    }
  }
  // Reset first so that a repeated init without a proxy does not keep the old answer;
  // restrictDestinations chooses its checks by this flag.
  proxied_ = false;
  if (AdvanceOptions && AdvanceOptions->Proxy) {
    absl::StatusOr<web::URL> proxy = web::ParseURL(AdvanceOptions->Proxy->URL);
    if (!proxy.ok()) return proxy.status();
    opts.ProxyURL = *std::move(proxy);
    proxied_ = true;
  }
  // Built after the size limit, TLS and proxy are set in opts, since the client is made from them.
  // run uses cli_ without testing it, so init must have succeeded before.
  cli_ = net::Cli(&opts);
  cli_->SetTimeout(*timeout);

  // With neither rules nor a script, checkResult would find no reason to fail, and any answer
  // would count as a success.
  if (SuccessWhen.empty() && PostScript.empty()) {
    return absl::InvalidArgumentError("no any check rule");
  }
  for (HTTPSuccess& s : SuccessWhen) {
    if (!s.ResponseTime.empty()) {
      absl::StatusOr<absl::Duration> d = gotext::ParseDuration(s.ResponseTime);
      if (!d.ok()) return d.status();
      // Stays zero when no limit is given, and checkResult takes zero to mean that the response
      // time is not judged.
      s.respTime = *d;
    }
    for (auto& [name, rules] : s.Header) {
      for (SuccessOption& o : rules) {
        if (absl::Status st = genReg(o); !st.ok()) return st;
      }
    }
    for (auto* list : {&s.Body, &s.StatusCode}) {
      for (SuccessOption& o : *list) {
        if (absl::Status st = genReg(o); !st.ok()) return st;
      }
    }
  }
  return absl::OkStatus();
}

// run stores a response only when the request succeeds, so without this reset a failed request
// would be judged on the previous answer. The phase times need it too: a plain http run has no
// handshake to overwrite sslTime_.
void HTTPTask::clear() {
  dnsParseTime_ = connectionTime_ = sslTime_ = ttfbTime_ = downloadTime_ = 0;
  reqCost_ = absl::ZeroDuration();
  resp_.reset();
  reqError_.clear();
  sslCertNotAfter_ = 0;
  postScriptResult_.reset();
}

// Points into postScriptResult_, so the pointer must not be kept past the next clear or run.
const Vars* HTTPTask::postScriptVars() const {
  return postScriptResult_ && postScriptResult_->Vars ? &*postScriptResult_->Vars : nullptr;
}

absl::StatusOr<std::vector<std::string>> HTTPTask::getHostName() {
  absl::StatusOr<std::string> h = dialtest::getHostName(URL);
  if (!h.ok()) return h.status();
  return std::vector<std::string>{*h};
}

absl::StatusOr<std::string> HTTPTask::getRawTask(std::string_view task_json) {
  return RawWithoutSecrets(task_json);
}

absl::StatusOr<std::string> HTTPTask::RawWithoutSecrets(std::string_view task_json) {
  HTTPTask fresh;
  // The task JSON is decoded into `fresh`, and the callback blanks the secrets there before the
  // text is made. The cast relies on the callback receiving that same HTTPTask.
  return RawTaskText(task_json, fresh, [](TaskChild& t) {
    auto& h = static_cast<HTTPTask&>(t);
    if (!h.AdvanceOptions) return;
    if (auto& r = h.AdvanceOptions->RequestOptions; r && r->Auth) r->Auth->Password.clear();
    if (auto& c = h.AdvanceOptions->Certificate) c->PrivateKey.clear();
    if (auto& p = h.AdvanceOptions->Proxy) {
      if (absl::StatusOr<web::URL> u = web::ParseURL(p->URL); u.ok() && u->has_password) {
        p->URL = u->Redacted();
      }
    }
  });
}

// Reads each template from rawTask_ and writes the result to the live field of this task.
// Rendering the live fields in place would work once: the placeholders would be gone by the next
// run, which would then repeat the old values.
absl::Status HTTPTask::renderTemplate(const TemplateFuncs& fm) {
  if (rawTask_ == nullptr) {
    auto fresh = std::make_unique<HTTPTask>();
    if (absl::Status s = task()->NewRawTask(*fresh); !s.ok()) {
      return absl::Status(s.code(), absl::StrCat("new raw task failed: ", s.message()));
    }
    // Stored only after NewRawTask succeeded, so a failed attempt leaves rawTask_ null and the
    // next call tries again.
    rawTask_ = std::move(fresh);
  }
  const HTTPTask& raw = *rawTask_;
  // Keeps the status code and puts the step in front of the message; nested calls therefore read
  // from the outside in, as in "render success when failed: render body failed: ...".
  auto wrap = [](std::string_view what, const absl::Status& s) {
    return absl::Status(s.code(), std::string(what) + std::string(s.message()));
  };
  auto render = [&](const std::string& text, std::string* out) -> absl::Status {
    absl::StatusOr<std::string> r = task()->GetParsedString(text, fm);
    if (!r.ok()) return r.status();
    *out = *std::move(r);
    return absl::OkStatus();
  };
  if (absl::Status s = render(raw.URL, &URL); !s.ok()) return wrap("render url failed: ", s);

  // Resizing instead of rebuilding keeps what the live rules hold beside their templates, such as
  // the respTime that init parsed.
  SuccessWhen.resize(raw.SuccessWhen.size());
  for (size_t i = 0; i < raw.SuccessWhen.size(); ++i) {
    const HTTPSuccess& from = raw.SuccessWhen[i];
    HTTPSuccess& to = SuccessWhen[i];
    const char* kSuccess = "render success when failed: ";
    to.Body.resize(from.Body.size());
    for (size_t j = 0; j < from.Body.size(); ++j) {
      if (absl::Status s = task()->renderSuccessOption(from.Body[j], to.Body[j], fm); !s.ok()) {
        return wrap(kSuccess, wrap("render body failed: ", s));
      }
    }
    if (absl::Status s = render(from.ResponseTime, &to.ResponseTime); !s.ok()) {
      return wrap(kSuccess, wrap("render response time failed: ", s));
    }
    for (const auto& [name, rules] : from.Header) {
      std::vector<SuccessOption>& live = to.Header[name];
      live.resize(rules.size());
      for (size_t k = 0; k < rules.size(); ++k) {
        if (absl::Status s = task()->renderSuccessOption(rules[k], live[k], fm); !s.ok()) {
          return wrap(kSuccess, wrap("render header failed: ", s));
        }
      }
    }
  }

  if (!raw.AdvanceOptions) return absl::OkStatus();
  // The raw task may have blocks the live one lacks, so each is created before its fields are
  // written; the same is done below for the request options, auth and body.
  if (!AdvanceOptions) AdvanceOptions.emplace();
  const char* kAdvance = "render advance options failed: ";
  if (const auto& from = raw.AdvanceOptions->RequestOptions) {
    auto& to = AdvanceOptions->RequestOptions;
    if (!to) to.emplace();
    const char* kReq = "render request options failed: ";
    for (const auto& [name, value] : from->Headers) {
      // Only the value is a template here; the header name is used as written, unlike the form
      // keys below.
      if (absl::Status s = render(value, &to->Headers[name]); !s.ok()) {
        return wrap(kAdvance, wrap(kReq, wrap("render header failed: ", s)));
      }
    }
    if (absl::Status s = render(from->Cookies, &to->Cookies); !s.ok()) {
      return wrap(kAdvance, wrap(kReq, wrap("render cookies failed: ", s)));
    }
    if (from->Auth) {
      if (!to->Auth) to->Auth.emplace();
      if (absl::Status s = render(from->Auth->Username, &to->Auth->Username); !s.ok()) {
        return wrap(kAdvance, wrap(kReq, wrap("render auth username failed: ", s)));
      }
      if (absl::Status s = render(from->Auth->Password, &to->Auth->Password); !s.ok()) {
        return wrap(kAdvance, wrap(kReq, wrap("render auth password failed: ", s)));
      }
    }
  }
  if (const auto& from = raw.AdvanceOptions->RequestBody) {
    auto& to = AdvanceOptions->RequestBody;
    if (!to) to.emplace();
    const char* kBody = "render request body failed: ";
    if (absl::Status s = render(from->Body, &to->Body); !s.ok()) {
      return wrap(kAdvance, wrap(kBody, wrap(kBody, s)));
    }
    for (const auto& [key, value] : from->Form) {
      std::string k, v;
      absl::Status s = render(key, &k);
      if (s.ok()) s = render(value, &v);
      if (!s.ok()) return wrap(kAdvance, wrap(kBody, wrap("render form failed: ", s)));
      // Form keys are templates too, so the entry under the raw key gives way to the rendered one.
      // The erase must come first: for a key without placeholders k equals key, and erasing
      // afterwards would remove the value just stored.
      to->Form.erase(key);
      to->Form[k] = v;
    }
  }
  return absl::OkStatus();
}

// Fills the request to send and, beside it, reqHeader_ and reqBody_, the record that messageText
// shows. The two differ on purpose in places, so a header added to one does not appear in the
// other by itself.
absl::Status HTTPTask::buildRequest(net::Request* req) {
  req->method = Method.empty() ? "GET" : Method;
  req->url = URL;
  reqHeader_.clear();
  // An empty record rather than none, so that a request without a body is still shown as an object
  // and not as null.
  reqBody_ = HTTPOptBody{};
  if (!AdvanceOptions) return absl::OkStatus();
  if (const auto& b = AdvanceOptions->RequestBody) {
    std::string contentType = b->BodyType;
    if (b->BodyType == "multipart/form-data") {
      // contentType gains the boundary here, and the receiver needs it to split the parts; the
      // record below keeps the plain type.
      absl::StatusOr<std::string> body = http_run::MultipartBody(*b, &contentType);
      if (!body.ok()) return body.status();
      req->body = *std::move(body);
    } else {
      req->body = b->Body;
    }
    // Without a body type the text is still sent, but no Content-Type is added and the recorded
    // body stays empty.
    if (!b->BodyType.empty()) {
      req->headers.emplace_back("Content-Type", contentType);
      reqHeader_["Content-Type"] = b->BodyType;
      reqBody_ = *b;
    }
  }
  if (const auto& r = AdvanceOptions->RequestOptions) {
    for (const auto& [name, value] : r->Headers) {
      reqHeader_[name] = value;
      if (name == "Host" || name == "host") {
        // Host goes through SetHeader, while the other headers are appended in canonical spelling.
        // The record keeps the name as the task wrote it.
        net::SetHeader(&req->headers, "Host", value);
      } else {
        req->headers.emplace_back(web::CanonicalHeaderKey(name), value);
      }
    }
    // Cookies and the Authorization value below go into the request but not into reqHeader_, so
    // the message does not list them.
    if (!r->Cookies.empty()) req->headers.emplace_back("Cookie", r->Cookies);
    if (r->Auth && (!r->Auth->Username.empty() || !r->Auth->Password.empty())) {
      // Either part may be empty, but not both. The user "user" with the password "pass" gives
      // "Basic dXNlcjpwYXNz".
      req->headers.emplace_back(
          "Authorization",
          "Basic " + absl::Base64Escape(absl::StrCat(r->Auth->Username, ":", r->Auth->Password)));
    }
  }
  if (const auto& p = AdvanceOptions->Proxy) {
    for (const auto& [name, value] : p->Headers) {
      req->headers.emplace_back(web::CanonicalHeaderKey(name), value);
    }
  }
  return absl::OkStatus();
}

// Each start time lives in a shared pointer held by the hooks, so it remains valid after this
// function returns. The hooks also hold `this`, so the trace must not outlive the task. Every Done
// hook overwrites its field, so when a phase occurs more than once the last one is reported.
net::ClientTrace HTTPTask::phaseHooks() {
  using http_run::Micros;
  auto dns = std::make_shared<absl::Time>();
  auto conn = std::make_shared<absl::Time>();
  auto tls = std::make_shared<absl::Time>();
  net::ClientTrace t;
  t.DNSStart = [dns] { *dns = absl::Now(); };
  t.DNSDone = [this, dns] { dnsParseTime_ = Micros(absl::Now() - *dns); };
  t.ConnectStart = [conn] { *conn = absl::Now(); };
  t.ConnectDone = [this, conn] { connectionTime_ = Micros(absl::Now() - *conn); };
  t.TLSHandshakeStart = [tls] { *tls = absl::Now(); };
  t.TLSHandshakeDone = [this, tls] { sslTime_ = Micros(absl::Now() - *tls); };
  t.PeerCertNotAfter = [this](absl::Time end) { sslCertNotAfter_ = absl::ToUnixMicros(end); };
  t.GotConn = [this](const net::GotConnInfo& info) {
    if (!info.reused) destIP_ = http_run::HostPart(info.remote_addr);
  };
  t.GotFirstResponseByte = [this] {
    // run measures the download from this moment. The first-byte time counts from reqStart_, so it
    // includes the lookup, connect and handshake phases.
    firstByte_ = absl::Now();
    ttfbTime_ = Micros(firstByte_ - reqStart_);
  };
  return t;
}

// Without a proxy the guarded dialer is enough, since it makes the connections, those of redirects
// included. Behind a proxy it sees only the proxy's address, so the first target is checked here
// by name and each later one in the redirect hook. An error returned from here makes run stop
// before sending.
absl::Status HTTPTask::restrictDestinations(net::Request* req) {
  constexpr absl::Duration kConnectTimeout = absl::Seconds(30);
  req->dial = net::GuardedDialer(guard_, kConnectTimeout);
  if (!proxied_) return absl::OkStatus();
  // The proxy connects to the target, so the target is checked by name.
  const absl::Duration timeout = cli_->Timeout();
  // One fixed end time is shared by all the name checks instead of restarting for each hop; a
  // timeout of zero means no end.
  const absl::Time deadline =
      timeout > absl::ZeroDuration() ? absl::Now() + timeout : absl::InfiniteFuture();
  // Captures the guard and the deadline by value because the redirect hook is called after this
  // function has returned.
  auto check = [guard = guard_, deadline](std::string_view host) {
    return guard->Allowed(host, deadline).status();
  };
  req->check_redirect = [check](const web::URL& next, int) { return check(next.host); };
  absl::StatusOr<web::URL> u = web::ParseURL(req->url);
  return u.ok() ? check(u->host) : u.status();
}

// Every failure is put in reqError_ and the call still returns OK, so getResults can report it as
// a failed test with its reason.
absl::Status HTTPTask::run() {
  // The request keeps only a pointer to this local, so it must live until Do returns.
  net::ClientTrace trace = phaseHooks();
  net::Request req;
  req.stop = base::Exit().Token();
  // Cleared before the first early return: getResults and messageText use the flag to tell whether
  // this run got as far as a request.
  builtRequest_ = false;
  // Only validates the rendered URL; the parsed form is dropped and the text itself is sent.
  if (absl::StatusOr<web::URL> u = web::ParseURL(URL); !u.ok()) {
    reqError_ = std::string(u.status().message());
    return absl::OkStatus();
  }
  if (absl::Status s = buildRequest(&req); !s.ok()) {
    reqError_ = std::string(s.message());
    return absl::OkStatus();
  }
  builtRequest_ = true;
  // Added after buildRequest, so neither this header nor User-Agent is part of the recorded
  // request headers.
  req.headers.emplace_back("Connection", "close");
  if (auto it = task()->GetOption().find("userAgent"); it != task()->GetOption().end()) {
    req.headers.emplace_back("User-Agent", it->second);
  }
  req.trace = &trace;
  req.follow_redirects = followRedirect_;
  if (guard_ != nullptr) {
    if (absl::Status s = restrictDestinations(&req); !s.ok()) {
      reqError_ = std::string(s.message());
      return absl::OkStatus();
    }
  }
  // Taken after the request is built and the guard's first check is done, so that neither counts
  // towards the response time.
  reqStart_ = absl::Now();
  absl::StatusOr<net::Response> resp = cli_->Do(std::move(req));
  const absl::Time end = absl::Now();
  // Set before the outcome is examined, so a request that failed or timed out still reports how
  // long it took.
  reqCost_ = end - reqStart_;
  if (!resp.ok()) {
    reqError_ = std::string(resp.status().message());
    return absl::OkStatus();
  }
  resp_ = *std::move(resp);
  if (!PostScript.empty()) {
    absl::StatusOr<ScriptResult> out = postScriptDo(PostScript, resp_->body, &*resp_);
    if (!out.ok()) {
      // resp_ stays set, so the success rules are still judged; the script adds no verdict of its
      // own, and its error text becomes a reason through reqError_.
      reqError_ = std::string(out.status().message());
      return absl::OkStatus();
    }
    postScriptResult_ = *std::move(out);
    downloadTime_ = http_run::Micros(absl::Now() - firstByte_);
    return absl::OkStatus();
  }
  downloadTime_ = http_run::Micros(end - firstByte_);
  return absl::OkStatus();
}

// Returns the reasons of all failed checks and whether at least one check passed. getResults needs
// both, because "or" logic looks at the second and the default logic at the first.
std::pair<std::vector<std::string>, bool> HTTPTask::checkResult() {
  std::vector<std::string> reasons;
  bool pass = false;
  // There is nothing to judge without a response; the failure comes from reqError_, which
  // getResults adds to the reasons.
  if (!resp_) return {reasons, true};
  auto judge = [&](const SuccessOption& o, std::string_view value, std::string_view subject) {
    if (absl::Status s = o.check(value, subject); !s.ok()) {
      reasons.emplace_back(s.message());
    } else {
      pass = true;
    }
  };
  const std::string code = std::to_string(resp_->status_code);
  for (const HTTPSuccess& s : SuccessWhen) {
    for (const auto& [name, rules] : s.Header) {
      // A header missing from the response is judged as an empty value, not skipped.
      std::string value(net::HeaderValue(resp_->headers, name).value_or(""));
      std::string subject = absl::StrFormat("HTTP header `%s'", name);
      for (const SuccessOption& o : rules) judge(o, value, subject);
    }
    for (const SuccessOption& o : s.Body) judge(o, resp_->body, "response body");
    for (const SuccessOption& o : s.StatusCode) judge(o, code, "HTTP status");
    if (s.respTime > absl::ZeroDuration()) {
      // The limit itself still passes: with a limit of 200 ms, a cost of exactly 200 ms is
      // accepted and anything above it fails.
      if (reqCost_ > s.respTime) {
        reasons.push_back(absl::StrFormat("HTTP response time(%s) larger than %s",
                                          gotext::DurationString(reqCost_),
                                          gotext::DurationString(s.respTime)));
      } else {
        pass = true;
      }
    }
  }
  // The script's verdict counts as one more check beside the rules, so under "or" logic it can
  // pass the test alone.
  if (postScriptResult_) {
    if (postScriptResult_->Result.IsFailed) {
      reasons.push_back(postScriptResult_->Result.ErrorMessage);
    } else {
      pass = true;
    }
  }
  return {reasons, pass};
}

std::string HTTPTask::messageText(const std::string& status, const std::string& failReason) const {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("request_body");
  // Null marks a run that built no request and has no earlier record; a request without a body or
  // headers is written as an empty record instead.
  if (!builtRequest_ && !reqBody_) {
    w.Null();
  } else {
    EncodeHTTPBody(w, reqBody_.value_or(HTTPOptBody{}));
  }
  w.Key("request_header");
  if (!builtRequest_ && reqHeader_.empty()) {
    w.Null();
  } else {
    w.SortedObject(reqHeader_, [](base::JsonWriter& jw, const std::string& v) { jw.String(v); });
  }
  if (!failReason.empty()) w.Key("fail_reason").String(failReason);
  // The response is copied only into failure messages, and not even there when the task's secret
  // option says NotSave.
  if (!failReason.empty() && resp_ &&
      !(AdvanceOptions && AdvanceOptions->Secret && AdvanceOptions->Secret->NotSave)) {
    std::map<std::string, std::vector<std::string>> headers;
    // Headers that differ only in case are grouped under one name: "set-cookie" and "Set-Cookie"
    // become one key with two values, in the order received.
    for (const auto& [k, v] : resp_->headers) headers[web::CanonicalHeaderKey(k)].push_back(v);
    w.Key("response_header").SortedObject(headers, [](base::JsonWriter& jw, const auto& vs) {
      jw.BeginArray();
      for (const std::string& v : vs) jw.String(v);
      jw.EndArray();
    });
    // Counted in bytes: 10240 are copied whole, while 10241 become the first 10240 followed by
    // "...".
    std::string body = resp_->body.size() > kMaxMessageBody
                           ? absl::StrCat(resp_->body.substr(0, kMaxMessageBody), "...")
                           : resp_->body;
    w.Key("response_body").String(body);
  }
  w.Key("status").String(status);
  w.EndObject();
  return task()->MessageText(std::string(w.text()));
}

Result HTTPTask::getResults() {
  Result r;
  r.tags["status"] = "FAIL";
  r.tags["name"] = task()->Name;
  // The unrendered URL keeps the tag the same from run to run when the address contains variables;
  // before the first render there is no raw copy and the live URL is used.
  r.tags["url"] = rawTask_ ? rawTask_->URL : URL;
  r.tags["method"] = Method;
  r.tags["dest_ip"] = destIP_;
  if (builtRequest_) r.tags["proto"] = "HTTP/1.1";
  if (resp_) {
    r.tags["status_code_string"] = resp_->status;
    r.tags["status_code_class"] = http_run::StatusText(resp_->status_code);
    r.fields["status_code"] = int64_t{resp_->status_code};
  }
  // Copied after the built-in tags, so a task tag named "url", for example, replaces the one set
  // above.
  for (const auto& [k, v] : task()->Tags) r.tags[k] = v;

  auto [reasons, pass] = checkResult();
  if (!reqError_.empty()) reasons.push_back(reqError_);
  // Any logic other than "or" requires every check to pass. With one rule passed and one failed,
  // "or" gives success and drops the reason, while the default fails and reports it. A request
  // error fails the test under both.
  bool ok = SuccessWhenLogic == "or" ? pass && reqError_.empty() : reasons.empty();
  bool failed = SuccessWhenLogic == "or" ? !ok : !reasons.empty();
  std::string failReason;
  r.fields["success"] = int64_t{-1};
  if (ok) {
    r.tags["status"] = "OK";
    r.fields["success"] = int64_t{1};
  }
  if (failed) {
    failReason = absl::StrJoin(reasons, ";");
    r.fields["fail_reason"] = failReason;
  }
  // A whole number of microseconds, unlike the phase times below, which are stored as doubles.
  r.fields["response_time"] = absl::ToInt64Nanoseconds(reqCost_) / 1000;
  r.fields["response_body_size"] = static_cast<int64_t>(resp_ ? resp_->body.size() : 0);
  r.fields["response_dns"] = dnsParseTime_;
  r.fields["response_connection"] = connectionTime_;
  r.fields["response_ssl"] = sslTime_;
  r.fields["response_ttfb"] = ttfbTime_;
  r.fields["response_download"] = downloadTime_;
  AddCertificateExpiry(r.fields, sslCertNotAfter_, now_());
  // Written last because the message repeats the final status and the fail reason.
  r.fields["message"] = messageText(r.tags["status"], failReason);
  return r;
}

// Reads a variable from a script's output. The variable's own script, when it has one, is run on
// the last response and wins over the task's; otherwise the result kept by run is used, so a run
// with a non-empty body must have come before.
absl::StatusOr<std::string> HTTPTask::getVariableValue(const Variable& v) {
  if (v.PostScript.empty() && PostScript.empty()) {
    return absl::FailedPreconditionError("post_script is empty");
  }
  if (v.TaskVarName.empty()) return absl::InvalidArgumentError("task variable name is empty");
  if (!resp_ || resp_->body.empty()) {
    return absl::FailedPreconditionError("response body or response is empty");
  }
  std::optional<ScriptResult> own;
  if (!v.PostScript.empty()) {
    absl::StatusOr<ScriptResult> out = postScriptDo(v.PostScript, resp_->body, &*resp_);
    if (!out.ok()) return out.status();
    own = *std::move(out);
  }
  // Binds to one of the two results without copying, so `own` has to be declared outside the block
  // that fills it.
  const std::optional<ScriptResult>& result = own ? own : postScriptResult_;
  if (!result) return absl::FailedPreconditionError("pipeline result is empty");
  // A script that set no variables at all ends in the same not-found error as a name it did not
  // set.
  if (result->Vars) {
    if (auto it = result->Vars->find(v.TaskVarName); it != result->Vars->end()) {
      return VarValueText(it->second);
    }
  }
  return absl::NotFoundError("task variable name not found");
}

void RegisterHTTPKind() {
  // The factory makes a new object per call, so tasks of this kind share no run state.
  RegisterKind("HTTP", [] { return std::make_unique<HTTPTask>(); });
}

}  // namespace qv::dialtest
