/*
 * Runs one gRPC probe task: options come in from JSON, are validated and rendered, and end up as
 * one unary call whose answer is judged against the success rules. Decoding fills the live
 * options, rendering rewrites them from the raw task's templates, and init turns their texts into
 * a timeout, limits, regexes, TLS options and method descriptors. The run step then dials, finds
 * the method, calls it and leaves its outcome in reqError, result, reqCost and postScriptResult,
 * which the result and variable methods read. Descriptors are cached in optional members across
 * runs, so code that changes a full method must also drop its cache.
 */
#include "dialgrpc/grpc_task.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "gotext/go_duration.h"
#include "base/go_quote.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "base/strview.h"
#include "dialgrpc/proto_import.h"
#include "dialtest/json_decode.h"
#include "dialtest/kinds.h"
#include "dialtest/probe_timeout.h"
#include "net/destination_guard.h"
#include "net/dial.h"

namespace qv::dialgrpc {

namespace grpc_json {

using dialtest::EncodeCertificateOption;
using dialtest::EncodeRules;
using dialtest::EncodeSecretOption;
using dialtest::EncodeText;
using dialtest::EncodeTextMap;
using dialtest::FirstError;
using dialtest::GetObjectList;
using dialtest::GetRecord;
using dialtest::JsonObject;

constexpr std::string_view kHealthService = "grpc.health.v1.Health";
constexpr std::string_view kHealthMethod = "Check";

// The braced list performs its reads left to right before FirstError sees a status, so a bad
// "body" does not stop "response_time" from being read. The other decoders here work the same way.
absl::Status DecodeSuccess(const JsonObject& o, GRPCSuccess* v) {
  return FirstError({o.Get("body", &v->Body), o.Get("response_time", &v->ResponseTime)});
}
absl::Status DecodeProtoFiles(const JsonObject& o, GRPCProtoFilesDiscovery* v) {
  return FirstError({o.Get("protofiles", &v->Protofiles), o.Get("full_method", &v->FullMethod),
                     o.Get("request", &v->Request)});
}
absl::Status DecodeReflection(const JsonObject& o, GRPCReflectionDiscovery* v) {
  return FirstError({o.Get("full_method", &v->FullMethod), o.Get("request", &v->Request)});
}
absl::Status DecodeHealth(const JsonObject& o, GRPCHealthCheckDiscovery* v) {
  return o.Get("service", &v->Service);
}
// The three discovery records are independent optionals, and several may be present at once
// without an error here. The order of tests in getFullMethod, getJSONRequest and findMethod then
// decides which one is used.
absl::Status DecodeRequest(const JsonObject& o, GRPCOptRequest* v) {
  return FirstError(
      {o.Get("metadata", &v->Metadata), o.Get("request_timeout", &v->RequestTimeout),
       GetRecord(o, "proto_files", "GRPCProtoFilesDiscovery", &v->ProtoFiles, DecodeProtoFiles),
       GetRecord(o, "reflection", "GRPCReflectionDiscovery", &v->Reflection, DecodeReflection),
       GetRecord(o, "health_check", "GRPCHealthCheckDiscovery", &v->HealthCheck, DecodeHealth)});
}
absl::Status DecodeAdvance(const JsonObject& o, GRPCAdvanceOption* v) {
  return FirstError(
      {GetRecord(o, "request_options", "GRPCOptRequest", &v->RequestOptions, DecodeRequest),
       GetRecord(o, "certificate", "GRPCOptCertificate", &v->Certificate,
                 dialtest::DecodeCertificateOption),
       GetRecord(o, "secret", "GRPCSecret", &v->Secret, dialtest::DecodeSecretOption)});
}

// A record's key is written when its optional is set. Within a record, "protofiles" and
// "full_method" are written even if empty, so a decoded task keeps the discovery method it chose.
void EncodeAdvance(base::JsonWriter& w, const GRPCAdvanceOption& a) {
  w.BeginObject();
  if (const auto& r = a.RequestOptions) {
    w.Key("request_options").BeginObject();
    EncodeTextMap(w, "metadata", r->Metadata);
    EncodeText(w, "request_timeout", r->RequestTimeout);
    if (const auto& p = r->ProtoFiles) {
      w.Key("proto_files").BeginObject().Key("protofiles");
      w.SortedObject(p->Protofiles,
                     [](base::JsonWriter& jw, const std::string& v) { jw.String(v); });
      w.Key("full_method").String(p->FullMethod);
      EncodeText(w, "request", p->Request);
      w.EndObject();
    }
    if (const auto& rf = r->Reflection) {
      w.Key("reflection").BeginObject().Key("full_method").String(rf->FullMethod);
      EncodeText(w, "request", rf->Request);
      w.EndObject();
    }
    if (const auto& h = r->HealthCheck) {
      w.Key("health_check").BeginObject();
      EncodeText(w, "service", h->Service);
      w.EndObject();
    }
    w.EndObject();
  }
  EncodeCertificateOption(w, a.Certificate);
  EncodeSecretOption(w, a.Secret);
  w.EndObject();
}

// "/pkg.Service/Method" or without the slash -> service and method.
std::optional<std::pair<std::string, std::string>> SplitFullMethod(std::string_view full) {
  if (full.starts_with('/')) full.remove_prefix(1);
  // Splitting at the last slash leaves earlier ones in the service: "/pkg.Service/Method" loses
  // its first slash and is cut at index 11 into "pkg.Service" and "Method", while "a/b/c" gives
  // "a/b" and "c".
  const size_t slash = full.rfind('/');
  // "/Method" ends here too, since its one slash was already removed. "pkg.Service/" does not: it
  // yields an empty method name, which the caller's lookup has to deal with.
  if (slash == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(full.substr(0, slash)), std::string(full.substr(slash + 1)));
}

// Renders `raw` into `*live` when it is non-empty.
absl::Status RenderText(const dialtest::Task& t, const std::string& raw, std::string* live,
                        const dialtest::TemplateFuncs& fm, std::string_view what) {
  // An empty template leaves the live text as it was rather than clearing it. A failed render also
  // leaves `*live` untouched, because the assignment comes last.
  if (raw.empty()) return absl::OkStatus();
  absl::StatusOr<std::string> v = t.GetParsedString(raw, fm);
  if (!v.ok()) return base::Wrap(what, v.status());
  *live = *std::move(v);
  return absl::OkStatus();
}

}  // namespace grpc_json

absl::Status GRPCTask::DecodeOwnKeys(const dialtest::JsonObject& o) {
  using namespace grpc_json;
  return FirstError(
      {o.Get("server", &Server), o.Get("post_script", &PostScript),
       o.Get("success_when_logic", &SuccessWhenLogic),
       GetObjectList(o, "success_when", "GRPCSuccess", &SuccessWhen, DecodeSuccess),
       GetRecord(o, "advance_options", "GRPCAdvanceOption", &AdvanceOptions, DecodeAdvance)});
}

void GRPCTask::EncodeOwnKeys(base::JsonWriter& w) const {
  using namespace grpc_json;
  w.Key("server").String(Server);
  EncodeText(w, "post_script", PostScript);
  w.Key("success_when_logic").String(SuccessWhenLogic);
  w.Key("success_when").BeginArray();
  for (const GRPCSuccess& s : SuccessWhen) {
    w.BeginObject();
    EncodeRules(w, "body", s.Body);
    EncodeText(w, "response_time", s.ResponseTime);
    w.EndObject();
  }
  w.EndArray();
  if (AdvanceOptions) {
    w.Key("advance_options");
    EncodeAdvance(w, *AdvanceOptions);
  }
}

// The order proto files, reflection, health check must match getJSONRequest and findMethod, or the
// reported method, the message sent and the descriptor would belong to different discovery
// records. A present record with an empty name returns "" and does not fall through to the next
// one.
std::string GRPCTask::getFullMethod() const {
  if (!AdvanceOptions || !AdvanceOptions->RequestOptions) return "";
  const GRPCOptRequest& r = *AdvanceOptions->RequestOptions;
  if (r.ProtoFiles) return r.ProtoFiles->FullMethod;
  if (r.Reflection) return r.Reflection->FullMethod;
  if (r.HealthCheck) {
    return absl::StrFormat("%s/%s", grpc_json::kHealthService, grpc_json::kHealthMethod);
  }
  return "";
}

std::string GRPCTask::getJSONRequest() const {
  if (!AdvanceOptions || !AdvanceOptions->RequestOptions) return "";
  const GRPCOptRequest& r = *AdvanceOptions->RequestOptions;
  if (r.ProtoFiles) return r.ProtoFiles->Request;
  if (r.Reflection) return r.Reflection->Request;
  // A health check for service "db" sends {"service":"db"}. With no service name the request text
  // is empty, the same as for a proto or reflection call configured without a request.
  if (r.HealthCheck && !r.HealthCheck->Service.empty()) {
    base::JsonWriter w;
    w.BeginObject().Key("service").String(r.HealthCheck->Service).EndObject();
    return std::string(w.text());
  }
  return "";
}

// Absent request options are not tested on their own: getFullMethod returns "" for them, so they
// surface as "full method is required". Empty proto files are tested first so that they get their
// own message.
absl::Status GRPCTask::check() {
  if (Server.empty()) return absl::InvalidArgumentError("server address is required");
  if (AdvanceOptions && AdvanceOptions->RequestOptions &&
      AdvanceOptions->RequestOptions->ProtoFiles &&
      AdvanceOptions->RequestOptions->ProtoFiles->Protofiles.empty()) {
    return absl::InvalidArgumentError("proto files not provided");
  }
  if (getFullMethod().empty()) return absl::InvalidArgumentError("full method is required");
  if (SuccessWhen.empty() && PostScript.empty()) {
    return absl::InvalidArgumentError("no any check rule");
  }
  return absl::OkStatus();
}

absl::StatusOr<std::vector<std::string>> GRPCTask::getHostName() {
  if (Server.empty()) return absl::InvalidArgumentError("server address is empty");
  absl::StatusOr<std::pair<std::string, std::string>> hp = net::SplitHostPort(Server);
  // "example.com:443" gives "example.com". A server text that does not split into host and port is
  // returned whole instead of failing.
  return std::vector<std::string>{hp.ok() ? hp->first : Server};
}

// Turns the option texts into the values that run and checkResult use. Rendering replaces only
// texts, so rendered timeouts, response times and regexes take effect only once init has processed
// them.
absl::Status GRPCTask::init() {
  if (!AdvanceOptions || !AdvanceOptions->RequestOptions) {
    return absl::InvalidArgumentError("advance options required");
  }
  GRPCOptRequest& r = *AdvanceOptions->RequestOptions;
  absl::StatusOr<absl::Duration> d =
      dialtest::ProbeTimeout("gRPC", r.RequestTimeout, absl::Seconds(30));
  if (!d.ok()) {
    return base::Wrap(absl::StrFormat("invalid timeout %s", base::Quote(r.RequestTimeout)),
                      d.status());
  }
  timeout = *d;
  for (GRPCSuccess& s : SuccessWhen) {
    if (!s.ResponseTime.empty()) {
      absl::StatusOr<absl::Duration> d = gotext::ParseDuration(s.ResponseTime);
      if (!d.ok()) {
        return base::Wrap(absl::StrFormat("invalid response time %s", base::Quote(s.ResponseTime)),
                          d.status());
      }
      // Only a non-empty text sets the limit. checkResult applies a limit only when it is above
      // zero, so a rule without a response time judges just the body.
      s.respTime = *d;
    }
    for (SuccessOption& o : s.Body) {
      if (absl::Status st = genReg(o); !st.ok()) return base::Wrap("compile regex failed", st);
    }
  }
  // Cleared first so that a repeated init does not keep credentials from an earlier certificate
  // record. If neither the ignore flag nor a CA text is set, creds stays empty and Dial receives
  // no TLS options.
  creds.reset();
  if (const auto& c = AdvanceOptions->Certificate) {
    // The ignore flag wins over a CA text: the PEM fields are then not copied at all, so
    // CheckTLSOptions gets none of them.
    if (c->IgnoreServerCertificateError) {
      creds = TLSOptions{.skip_verify = true};
    } else if (!c->CaCert.empty()) {
      creds = TLSOptions{.ca_pem = c->CaCert, .cert_pem = c->Certificate, .key_pem = c->PrivateKey};
    }
    if (creds) {
      // Checking the PEM texts now makes a bad certificate fail init, instead of showing up later
      // as a dial failure in the probe's result.
      if (absl::Status st = CheckTLSOptions(*creds); !st.ok()) {
        return base::Wrap("build TLS credentials failed", st);
      }
    }
  }
  // The descriptor is looked up here for its errors and for its side effect: it lands in the
  // cache, so findMethod need not parse the files again during the timed run. Reflection has no
  // such step because it needs an open connection.
  if (r.ProtoFiles && !r.ProtoFiles->Protofiles.empty()) {
    absl::StatusOr<MethodRef> m = findMethodAmongProtofiles();
    if (!m.ok()) return base::Wrap("find method descriptor failed", m.status());
  }
  if (r.HealthCheck) {
    absl::StatusOr<MethodRef> m = findHealthCheckMethod();
    if (!m.ok()) return base::Wrap("find health check method failed", m.status());
  }
  return absl::OkStatus();
}

absl::StatusOr<MethodRef> GRPCTask::findMethodAmongProtofiles() {
  // The cache is not tied to the name it was found under. It stays right because
  // renderAdvanceOptions resets it when the rendered full method differs; any other code that
  // edits the method or the files must do the same.
  if (protoFilesMethodDescriptor) return *protoFilesMethodDescriptor;
  const GRPCOptRequest& r = *AdvanceOptions->RequestOptions;
  if (!r.ProtoFiles) return absl::InvalidArgumentError("proto files discovery not configured");
  const GRPCProtoFilesDiscovery& p = *r.ProtoFiles;
  if (p.Protofiles.empty()) return absl::InvalidArgumentError("proto files not provided");
  if (p.FullMethod.empty()) {
    return absl::InvalidArgumentError("full method is required for proto files discovery");
  }
  // Called just for its status: `p` is const, so Parse below gets the same file texts.
  if (absl::Status s = buildExtendedProtoMap(p.Protofiles); !s.ok()) return s;
  absl::StatusOr<std::shared_ptr<const ProtoSet>> set = ProtoSet::Parse(p.Protofiles);
  if (!set.ok()) return base::Wrap("parse proto files failed", set.status());
  std::string_view full = p.FullMethod;
  // SplitFullMethod would drop the slash itself; doing it here also keeps it out of the error
  // text. For "/pkg.Svc/Get" that reads "method pkg.Svc/Get not found in service pkg.Svc".
  if (full.starts_with('/')) full.remove_prefix(1);
  std::optional<std::pair<std::string, std::string>> sm = grpc_json::SplitFullMethod(full);
  if (!sm) {
    return absl::InvalidArgumentError(
        absl::StrFormat("invalid fullMethod: %s", base::Quote(p.FullMethod)));
  }
  std::optional<MethodRef> m = (*set)->FindMethod(sm->first, sm->second);
  if (!m) {
    return absl::NotFoundError(
        absl::StrFormat("method %s not found in service %s", std::string(full), sm->first));
  }
  // The cached reference outlives the local `set`, so this relies on MethodRef itself keeping
  // alive the descriptors it points to.
  protoFilesMethodDescriptor = *m;
  return *m;
}

absl::StatusOr<MethodRef> GRPCTask::findHealthCheckMethod() {
  if (healthMethodDescriptor) return *healthMethodDescriptor;
  absl::StatusOr<std::shared_ptr<const ProtoSet>> set = HealthProtoSet();
  if (!set.ok()) return base::Wrap("wrap health check file descriptor failed", set.status());
  // FindMethod gives an empty optional without saying why, so the service is tested first to tell
  // a missing service from a missing method.
  if (!(*set)->HasService(grpc_json::kHealthService)) {
    return absl::NotFoundError(
        absl::StrFormat("health check service %s not found", grpc_json::kHealthService));
  }
  std::optional<MethodRef> m =
      (*set)->FindMethod(grpc_json::kHealthService, grpc_json::kHealthMethod);
  if (!m) {
    return absl::NotFoundError(
        absl::StrFormat("health check method %s not found", grpc_json::kHealthMethod));
  }
  healthMethodDescriptor = *m;
  return *m;
}

// Picks the descriptor by the same precedence as getFullMethod. Only the reflection branch uses
// `conn` and `deadline`; the other two work from local descriptors, which init has normally cached
// already.
absl::StatusOr<MethodRef> GRPCTask::findMethod(Connection& conn, absl::Time deadline) {
  if (!AdvanceOptions || !AdvanceOptions->RequestOptions) {
    return absl::InvalidArgumentError("request options required");
  }
  const GRPCOptRequest& r = *AdvanceOptions->RequestOptions;
  if (r.ProtoFiles) {
    if (r.ProtoFiles->Protofiles.empty())
      return absl::InvalidArgumentError("proto files not provided");
    return findMethodAmongProtofiles();
  }
  if (r.Reflection) {
    // After one successful lookup, later runs skip the reflection call and reuse this descriptor
    // on their new connections until rendering changes the full method. Failed lookups are not
    // cached, so the next run asks the server again.
    if (reflectionMethodDescriptor) return *reflectionMethodDescriptor;
    if (r.Reflection->FullMethod.empty()) {
      return absl::InvalidArgumentError("full method is required for reflection discovery");
    }
    std::optional<std::pair<std::string, std::string>> sm =
        grpc_json::SplitFullMethod(r.Reflection->FullMethod);
    if (!sm)
      return absl::InvalidArgumentError("invalid full method name: " + r.Reflection->FullMethod);
    absl::StatusOr<MethodRef> m = conn.Reflect(sm->first, sm->second, deadline);
    if (!m.ok()) return m.status();
    reflectionMethodDescriptor = *m;
    return *m;
  }
  if (r.HealthCheck) return findHealthCheckMethod();
  return absl::InvalidArgumentError(
      "no discovery method configured (proto_files, reflection, or health_check)");
}

// Resets what a run leaves behind, so that an old answer, error or script result cannot be judged
// as the next run's. Credentials and cached descriptors are configuration and are kept.
void GRPCTask::clear() {
  result.reset();
  reqError.clear();
  reqCost = absl::ZeroDuration();
  postScriptResult.reset();
  sslCertNotAfter = 0;
  // Without a nonzero timeout, the deadline in run would be the current moment and leave no time
  // to dial.
  if (timeout == absl::ZeroDuration()) timeout = absl::Seconds(30);
}

// Reads templates from rawTask and writes to the live fields, so rendering can be repeated with
// new variable values: the placeholders survive in the raw copy. A failure returns at once, with
// the fields rendered before it already replaced.
absl::Status GRPCTask::renderTemplate(const dialtest::TemplateFuncs& fm) {
  if (absl::Status s = EnsureRawTask(rawTask); !s.ok()) return s;
  absl::StatusOr<std::string> server = task()->GetParsedString(rawTask->Server, fm);
  if (!server.ok()) return base::Wrap("render server failed", server.status());
  Server = *std::move(server);
  // Raw and live rules are paired by index, and both sizes bound the loops, so a live list of
  // another length is not read past its end. Rules without a partner stay unrendered.
  for (size_t i = 0; i < rawTask->SuccessWhen.size() && i < SuccessWhen.size(); ++i) {
    const GRPCSuccess& raw = rawTask->SuccessWhen[i];
    GRPCSuccess& live = SuccessWhen[i];
    for (size_t j = 0; j < raw.Body.size() && j < live.Body.size(); ++j) {
      if (absl::Status s = task()->renderSuccessOption(raw.Body[j], live.Body[j], fm); !s.ok()) {
        return base::Wrap("render success when failed: render body failed", s);
      }
    }
    if (absl::Status s =
            grpc_json::RenderText(*task(), raw.ResponseTime, &live.ResponseTime, fm,
                                  "render success when failed: render response time failed");
        !s.ok()) {
      return s;
    }
  }
  if (absl::Status s = renderAdvanceOptions(fm); !s.ok()) {
    return base::Wrap("render advance options failed: render request options failed", s);
  }
  return absl::OkStatus();
}

absl::Status GRPCTask::renderAdvanceOptions(const dialtest::TemplateFuncs& fm) {
  using grpc_json::RenderText;
  if (!rawTask->AdvanceOptions || !rawTask->AdvanceOptions->RequestOptions) return absl::OkStatus();
  if (!AdvanceOptions) AdvanceOptions.emplace();
  if (!AdvanceOptions->RequestOptions) AdvanceOptions->RequestOptions.emplace();
  const GRPCOptRequest& raw = *rawTask->AdvanceOptions->RequestOptions;
  GRPCOptRequest& live = *AdvanceOptions->RequestOptions;
  const dialtest::Task& t = *task();
  if (absl::Status s =
          RenderText(t, raw.RequestTimeout, &live.RequestTimeout, fm, "render timeout failed");
      !s.ok()) {
    return s;
  }
  // Built aside and swapped in at the end. If a key template renders to a new name, the old name
  // disappears instead of being sent as well, and a failed render leaves the live metadata
  // unchanged.
  std::map<std::string, std::string> metadata;
  for (const auto& [k, v] : raw.Metadata) {
    absl::StatusOr<std::string> key = t.GetParsedString(k, fm);
    if (!key.ok()) {
      return base::Wrap(absl::StrFormat("render metadata key %s failed", base::Quote(k)),
                        key.status());
    }
    absl::StatusOr<std::string> value = t.GetParsedString(v, fm);
    if (!value.ok()) {
      return base::Wrap(absl::StrFormat("render metadata value for key %s failed", base::Quote(k)),
                        value.status());
    }
    // When two key templates render to the same name, the one visited later replaces the earlier
    // value.
    metadata[*key] = *std::move(value);
  }
  live.Metadata = std::move(metadata);
  // Renders a full method and drops its cached descriptor only if the name changed. Going from
  // "/a.S/X" to "/a.S/Y" forces a new lookup; rendering "/a.S/X" again keeps the cache and avoids
  // another parse or reflection call.
  auto full_method = [&](const std::string& rawText, std::string* liveText,
                         std::optional<MethodRef>* cache, std::string_view what) -> absl::Status {
    // Starting from the live text makes an empty template compare equal below, so neither the name
    // nor the cache changes.
    std::string rendered = *liveText;
    if (absl::Status s = RenderText(t, rawText, &rendered, fm, what); !s.ok()) return s;
    if (rendered != *liveText) cache->reset();
    *liveText = std::move(rendered);
    return absl::OkStatus();
  };
  // Discovery records are rendered only where both sides have them. Unlike RequestOptions above, a
  // record missing from the live options is not created.
  if (raw.ProtoFiles && live.ProtoFiles) {
    if (absl::Status s = full_method(
            raw.ProtoFiles->FullMethod, &live.ProtoFiles->FullMethod, &protoFilesMethodDescriptor,
            "render proto files failed: render proto files full method failed");
        !s.ok()) {
      return s;
    }
    if (absl::Status s =
            RenderText(t, raw.ProtoFiles->Request, &live.ProtoFiles->Request, fm,
                       "render proto files failed: render proto files JSON request failed");
        !s.ok()) {
      return s;
    }
  }
  if (raw.Reflection && live.Reflection) {
    if (absl::Status s = full_method(
            raw.Reflection->FullMethod, &live.Reflection->FullMethod, &reflectionMethodDescriptor,
            "render reflection failed: render reflection full method failed");
        !s.ok()) {
      return s;
    }
    if (absl::Status s =
            RenderText(t, raw.Reflection->Request, &live.Reflection->Request, fm,
                       "render reflection failed: render reflection JSON request failed");
        !s.ok()) {
      return s;
    }
  }
  // The service name is part of the request message, not of the method, so healthMethodDescriptor
  // stays valid when it changes.
  if (raw.HealthCheck && live.HealthCheck) {
    if (absl::Status s =
            RenderText(t, raw.HealthCheck->Service, &live.HealthCheck->Service, fm,
                       "render health check failed: render health check service failed");
        !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

// Asks the guard about the host part of the server and returns the first address it allows. The
// port is not in the result; Dial still takes that from Server.
absl::StatusOr<std::string> GRPCTask::checkedAddress(absl::Time deadline) const {
  absl::StatusOr<std::pair<std::string, std::string>> hp = net::SplitHostPort(Server);
  if (!hp.ok()) return hp.status();
  absl::StatusOr<std::vector<std::string>> ips = guard_->Allowed(hp->first, deadline);
  if (!ips.ok()) return ips.status();
  if (ips->empty()) {
    return absl::NotFoundError(absl::StrFormat("invalid host: %s, found no ip record", hp->first));
  }
  return ips->front();
}

// A failure of the probe is a result to report, not an error of the task, so each exit returns OK
// and leaves its message in reqError, which getResults turns into a failed result.
absl::Status GRPCTask::run() {
  if (!AdvanceOptions || !AdvanceOptions->RequestOptions) {
    reqError = "request options required";
    return absl::OkStatus();
  }
  // One deadline covers the address check, dialing, reflection and the call. With a 30 s timeout,
  // a dial that takes 10 s leaves 20 s for everything after it.
  const absl::Time deadline = absl::Now() + timeout;
  std::string checked_ip;
  // The guard must answer before the dial, and its address is handed on so that the channel
  // connects to that very address without a second lookup that might differ. With no guard,
  // checked_ip stays empty and Dial works from the server name.
  if (guard_ != nullptr) {
    absl::StatusOr<std::string> ip = checkedAddress(deadline);
    if (!ip.ok()) {
      reqError = std::string(ip.status().message());
      return absl::OkStatus();
    }
    checked_ip = *std::move(ip);
  }
  absl::StatusOr<std::unique_ptr<Connection>> conn =
      Connection::Dial(Server, creds, deadline, checked_ip);
  if (!conn.ok()) {
    reqError = std::string(conn.status().message());
    return absl::OkStatus();
  }
  absl::StatusOr<MethodRef> method = findMethod(**conn, deadline);
  if (!method.ok()) {
    reqError = std::string(method.status().message());
    return absl::OkStatus();
  }
  std::multimap<std::string, std::string> metadata;
  for (const auto& [k, v] : AdvanceOptions->RequestOptions->Metadata) {
    // CallUnary requires lower-case keys. The source map may hold both "X-Id" and "x-id"; the
    // multimap keeps both values once they become the same key. Empty keys are dropped.
    if (!k.empty()) metadata.emplace(absl::AsciiStrToLower(k), v);
  }
  CallOutcome out = (*conn)->CallUnary(*method, getJSONRequest(), metadata, deadline);
  // Cost and certificate expiry are saved before the status is tested, so a failed call still
  // reports them. The cost is the invocation alone, without dialing or reflection.
  reqCost = out.cost;
  if (out.cert_not_after) sslCertNotAfter = absl::ToUnixMicros(*out.cert_not_after);
  if (!out.status.ok()) {
    reqError = std::string(out.status.message());
    return absl::OkStatus();
  }
  // Stored before the script runs, since the script reads it. If the script fails, result and
  // reqError are both set: the probe fails, but its response can still be reported.
  result = std::move(out.json);
  if (!PostScript.empty()) {
    absl::StatusOr<dialtest::ScriptResult> r = dialtest::postScriptDoGRPC(PostScript, *result);
    if (!r.ok()) {
      reqError = std::string(r.status().message());
    } else {
      postScriptResult = *std::move(r);
    }
  }
  return absl::OkStatus();
}

// Collects a reason for each rule that failed and whether at least one passed. It does not combine
// them; getResults does that according to SuccessWhenLogic.
std::pair<std::vector<std::string>, bool> GRPCTask::checkResult() {
  if (!reqError.empty()) return {{reqError}, false};
  if (!result) return {{"no response"}, false};
  // With no rule to apply, having received an answer counts as a pass.
  if (SuccessWhen.empty() && PostScript.empty()) return {{}, true};
  std::vector<std::string> reasons;
  bool passed = false;
  for (const GRPCSuccess& s : SuccessWhen) {
    for (const SuccessOption& o : s.Body) {
      if (absl::Status st = o.check(*result, "response body"); !st.ok()) {
        reasons.emplace_back(st.message());
      } else {
        passed = true;
      }
    }
    if (s.respTime > absl::ZeroDuration()) {
      // Reaching the limit exactly still passes: with a limit of 200ms, a cost of 200ms is
      // accepted and 250ms adds a reason.
      if (reqCost > s.respTime) {
        reasons.push_back(absl::StrFormat("gRPC response time(%s) larger than %s",
                                          gotext::DurationString(reqCost),
                                          gotext::DurationString(s.respTime)));
      } else {
        passed = true;
      }
    }
  }
  // Set only when the script itself ran. A script that could not run left its message in reqError
  // and was handled at the top.
  if (postScriptResult) {
    if (postScriptResult->Result.IsFailed) {
      reasons.push_back(postScriptResult->Result.ErrorMessage);
    } else {
      passed = true;
    }
  }
  return {reasons, passed};
}

Result GRPCTask::getResults() {
  Result r;
  r.tags = {{"status", "FAIL"},
            {"proto", "grpc"},
            {"name", task()->Name},
            {"server", Server},
            {"method", getFullMethod()}};
  if (!Server.empty()) {
    absl::StatusOr<std::pair<std::string, std::string>> hp = net::SplitHostPort(Server);
    r.tags["dest_host"] = hp.ok() ? hp->first : Server;
  }
  // Applied after the built-in tags, so a task tag with the same name, such as "server", replaces
  // the built-in value.
  for (const auto& [k, v] : task()->Tags) r.tags[k] = v;
  const int64_t cost_us = absl::ToInt64Microseconds(reqCost);
  r.fields["response_time"] = cost_us;
  r.fields["success"] = int64_t{-1};
  dialtest::AddCertificateExpiry(r.fields, sslCertNotAfter, now_());
  auto [reasons, passed] = checkResult();
  // With one rule passed and one failed, `passed` is true and there is one reason: "or" gives OK,
  // while any other logic text, the empty one included, demands that no reason remains. A request
  // error fails both.
  const bool ok = SuccessWhenLogic == "or" ? passed && reqError.empty()
                                           : passed && reasons.empty() && reqError.empty();
  base::JsonWriter w;
  w.BeginObject();
  if (ok) {
    r.tags["status"] = "OK";
    r.fields["success"] = int64_t{1};
  } else {
    // Two failed rules read "first;second". Under "or", reasons from failed rules are left out
    // when another rule passed, because this branch is not reached.
    const std::string reason = absl::StrJoin(reasons, ";");
    r.fields["fail_reason"] = reason;
    w.Key("fail_reason").String(reason);
  }
  // The secret option only drops the "response" key from the message; the body rules have already
  // been judged on the full answer.
  const bool not_save = AdvanceOptions && AdvanceOptions->Secret && AdvanceOptions->Secret->NotSave;
  if (result && !not_save) w.Key("response").String(*result);
  w.Key("response_time").Int(cost_us);
  w.EndObject();
  r.fields["message"] = task()->MessageText(std::string(w.text()));
  return r;
}

// A variable's own script takes precedence and runs afresh on the saved answer; otherwise the
// outcome of the task's script from the last run is reused. Both need an answer, so this must
// follow a run that got one.
absl::StatusOr<std::string> GRPCTask::getVariableValue(const dialtest::Variable& v) {
  if (v.PostScript.empty() && PostScript.empty()) {
    return absl::InvalidArgumentError("post_script is empty");
  }
  if (v.TaskVarName.empty()) return absl::InvalidArgumentError("task variable name is empty");
  if (!result) return absl::InvalidArgumentError("response body is empty");
  std::optional<dialtest::ScriptResult> script;
  if (!v.PostScript.empty()) {
    absl::StatusOr<dialtest::ScriptResult> r = dialtest::postScriptDoGRPC(v.PostScript, *result);
    if (!r.ok()) return base::Wrap("run pipeline failed", r.status());
    script = *std::move(r);
  } else if (postScriptResult) {
    script = postScriptResult;
  } else {
    return absl::InvalidArgumentError("pipeline result is empty");
  }
  // A script may finish without setting variables, so a missing map and a missing name lead to the
  // same not-found error.
  if (script->Vars) {
    if (auto it = script->Vars->find(v.TaskVarName); it != script->Vars->end()) {
      return dialtest::VarValueText(it->second);
    }
  }
  return absl::NotFoundError("task variable name not found");
}

absl::StatusOr<std::string> GRPCTask::getRawTask(std::string_view task_json) {
  // The callback edits the decoded task to keep the client's private key out of the returned text.
  // The cast relies on KindRawTaskText<GRPCTask> passing an object of that type.
  return KindRawTaskText<GRPCTask>(task_json, "grpc", [](TaskChild& t) {
    auto& g = static_cast<GRPCTask&>(t);
    if (g.AdvanceOptions && g.AdvanceOptions->Certificate) {
      g.AdvanceOptions->Certificate->PrivateKey.clear();
    }
  });
}

// Registration happens when this is called, not at load time, so it must run before "GRPC" tasks
// are to be created. The factory makes a new task object on each call.
void RegisterGRPCKind() {
  dialtest::RegisterKind("GRPC", [] { return std::make_unique<GRPCTask>(); });
}

}  // namespace qv::dialgrpc
