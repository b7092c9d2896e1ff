/*
 * Runs one dial test on request and replies with its result as JSON. Handle limits how many run at
 * once; Probe parses the body, builds the task, checks its hosts, then initialises and runs it
 * through the installed dialtestingMock. The internal-network rule is applied by IsAllowedHost
 * before the run and by CheckedLookup when the probe looks up its target, since a name can resolve
 * differently the second time. Switches, resolver and mock live in one process-wide State.
 * RegisterDialtestingDebugRoute reads the switches once, so they have to be set before it is
 * called.
 */
#include "httpapi/dialtest_debug.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <semaphore>

#include "absl/cleanup/cleanup.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "gotext/go_duration.h"
#include "gotext/go_strconv.h"
#include "base/json_kind.h"
#include "base/json_writer.h"
#include "base/logger.h"
#include "web/netip.h"
#include "base/strview.h"
#include "dialtest/http_task.h"
#include "dialtest/icmp_task.h"
#include "dialtest/json_decode.h"
#include "dialtest/kinds.h"
#include "dialtest/multi_task.h"
#include "dialtest/tcp_task.h"
#include "dialtest/websocket_task.h"
#include "httpapi/api_errors.h"
#include "httpapi/build_info.h"
#include "httpapi/route_registry.h"
#include "net/destination_guard.h"
#include "net/dial.h"

namespace qv::httpapi {
namespace dialtest_debug {
namespace {

using dialtest::Json;
using dialtest::JsonObject;

std::shared_ptr<base::Logger> Log() { return base::SLogger("http"); }

// An empty resolver selects net::LookupHost and mock starts as prodDialtestingMock, so neither
// setter has to be called before a probe can run.
struct State {
  std::mutex mu;
  DialtestingDebugSwitches switches;
  HostResolver resolver;
  std::shared_ptr<dialtestingMock> mock = std::make_shared<prodDialtestingMock>();
};
State& S() {
  // Never deleted, so a probe still running at exit does not touch a destroyed State.
  static State* s = new State();
  return *s;
}

// Returns the function by value, so the lookup itself runs outside the lock and a slow one does
// not hold up other callers. The default lookup has no deadline.
HostResolver Resolver() {
  std::lock_guard lock(S().mu);
  if (S().resolver) return S().resolver;
  return [](std::string_view host) { return net::LookupHost(host, absl::InfiniteFuture()); };
}

std::shared_ptr<dialtestingMock> Mock() {
  std::lock_guard lock(S().mu);
  return S().mock;
}

bool IsInternalAddr(const web::IPAddr& ip, const std::vector<web::IPPrefix>& nets) {
  if (nets.empty()) return net::IsInternalAddress(ip);
  for (const web::IPPrefix& n : nets) {
    if (n.Contains(ip) || n.Contains(ip.Unmap())) return true;
  }
  return false;
}

std::vector<web::IPPrefix> ParseNets(const std::vector<std::string>& cidrs) {
  std::vector<web::IPPrefix> nets;
  for (const std::string& c : cidrs) {
    auto p = web::ParsePrefix(c);
    if (!p.ok()) {
      Log()->Warnf("parse cidr %s failed: %s", c, base::ToStd(p.status().message()));
      // A bad entry is dropped and the others still apply. If none parses, the result is empty and
      // IsInternalAddr uses its built-in rule.
      continue;
    }
    nets.push_back(*p);
  }
  return nets;
}

// The addresses a probe may connect to: every address of the host when none
// is internal, else the refusal the route answers with.
absl::StatusOr<std::vector<std::string>> CheckedLookup(std::string_view host) {
  auto ips = Resolver()(host);
  if (!ips.ok()) return ips.status();
  const DialtestingDebugSwitches& sw = DialtestingSwitches();
  // With the switch off the addresses pass through unexamined.
  if (!sw.disable_internal_network_task) return ips;
  const std::vector<web::IPPrefix> nets = ParseNets(sw.disabled_cidrs);
  for (const std::string& text : *ips) {
    auto ip = web::ParseAddr(text);
    // One internal address refuses the whole host, and an address that does not parse is treated
    // the same way.
    if (!ip.ok() || IsInternalAddr(*ip, nets)) {
      return absl::PermissionDeniedError(
          absl::StrFormat("dest host [%s] is not allowed to be tested", host));
    }
  }
  return ips;
}

// Makes the probe check the addresses it connects to.
void GuardProbe(dialtest::TaskChild* child) {
  // The guard's own internal rule is off because CheckedLookup decides, using the switches and the
  // configured networks. The deadline offered to the callback is not used.
  child->SetDestinationGuard(std::make_shared<const net::DestinationGuard>(
      net::DestinationRules{.refuse_internal = false, .literals_through_resolver = true}, Log(),
      [](std::string_view host, absl::Time) { return CheckedLookup(host); }));
}

// Gives nullopt for an unset, empty or unparsable variable, so the caller's default stands. The
// format receives the text first and the parse error second.
std::optional<bool> EnvBool(const char* name, base::FormatAt warn_format) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  auto b = gotext::ParseBool(v);
  if (!b.ok()) {
    Log()->Warnf(warn_format, v, base::ToStd(b.status().message()));
    return std::nullopt;
  }
  return *b;
}

absl::Status DecodeVariable(const Json& j, dialtest::Variable* v) {
  if (!j.is_object()) return JsonObject::TypeError(j, "variables", "dialtesting.Variable");
  JsonObject o(j);
  // The list is built in full before the loop starts, so every field is attempted and the first
  // error in this order is returned. On failure *v may be partly filled.
  for (absl::Status s : {
           o.Get("id", &v->ID),
           o.Get("name", &v->Name),
           o.Get("uuid", &v->UUID),
           o.Get("task_id", &v->TaskID),
           o.Get("task_var_name", &v->TaskVarName),
           o.Get("value", &v->Value),
           o.Get("secure", &v->Secure),
           o.Get("post_script", &v->PostScript),
           o.Get("updated_at", &v->UpdatedAt),
           o.Get("value_updated_at", &v->ValueUpdatedAt),
           o.Get("fail_count", &v->FailCount),
           o.Get("deleted_at", &v->DeletedAt),
           o.Get("owner_external_id", &v->OwnerExternalID),
       }) {
    if (!s.ok()) return s;
  }
  return absl::OkStatus();
}

struct DebugRequest {
  Json task;
  std::string task_type;
  dialtest::GlobalVars variables;
};

absl::StatusOr<DebugRequest> ParseRequest(std::string_view body) {
  auto doc = dialtest::ParseJsonText(body);
  if (!doc.ok()) return doc.status();
  DebugRequest req;
  // A null body is accepted as an empty request; Probe then refuses it for its empty task type.
  if (doc->is_null()) return req;
  if (!doc->is_object()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "json: cannot unmarshal %s into Go value of type httpapi.dialtestingDebugRequest",
        base::JsonKindName(*doc)));
  }
  JsonObject o(*doc);
  if (const Json* t = o.Find("task")) req.task = *t;
  if (absl::Status s = o.Get("task_type", &req.task_type); !s.ok()) return s;
  if (const Json* vars = o.Find("variables"); vars != nullptr && !vars->is_null()) {
    if (!vars->is_object()) {
      return JsonObject::TypeError(*vars, "variables", "map[string]*dialtesting.Variable");
    }
    for (auto it = vars->begin(); it != vars->end(); ++it) {
      dialtest::Variable v;
      // A null entry still defines the variable, with default values.
      if (!it.value().is_null()) {
        if (absl::Status s = DecodeVariable(it.value(), &v); !s.ok()) return s;
      }
      req.variables[it.key()] = std::move(v);
    }
  }
  return req;
}

void WriteFieldValue(base::JsonWriter& w, const dialtest::FieldValue& v) {
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The lambda is compiled once for each alternative of the variant, so the branches have to
        // be `if constexpr`: w.String would not suit a number.
        if constexpr (std::is_same_v<T, int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<T, double>) {
          w.Double(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(x);
        } else {
          w.String(x);
        }
      },
      v);
}

// Returns nullptr when the field is missing or is not text. The pointer refers into `f`, so it is
// good only while that entry is left alone.
const std::string* TextField(const dialtest::Fields& f, const std::string& key) {
  auto it = f.find(key);
  if (it == f.end()) return nullptr;
  return std::get_if<std::string>(&it->second);
}

// For example "quorvel-linux-amd64/1.92.0/web-1" on a host named web-1.
std::string UserAgent() {
  return absl::StrFormat("quorvel-%s-%s/%s/%s", BuildOS(), BuildArch(), Version(), HostName());
}

web::Error Refuse(std::string message) {
  return web::MsgError{APIErr("invalid request"), std::move(message)};
}

// Debug probes wait on outside peers for up to their timeout, each on an API
// worker: past this many at once the rest are turned away, so that they never
// take the workers the data routes need.
constexpr int kMaxDebugProbes = 2;

ApiResult Busy(Context& c) {
  c.SetHeader("Retry-After", "1");
  return ApiResult::Fail(
      web::MsgError{NewAPIErr("server busy", 503), "too many dial tests running, retry later"});
}

// Steps go from cheap to costly: parse, build, check status and hosts, and only then touch the
// target. Refusals carry the "invalid request" error with a message saying which step failed.
ApiResult Probe(Context& c) {
  const absl::Time start = absl::Now();
  const std::string trace_id(c.request().Header("X-Trace-Id"));
  auto logged = [&](std::string message) {
    Log()->Errorf("[%s] %s", trace_id, message);
    return ApiResult::Fail(Refuse(std::move(message)));
  };

  auto req = ParseRequest(c.request().body);
  if (!req.ok()) return logged(std::string(base::ToStd(req.status().message())));

  // The type is matched without regard to case, so "http" selects HTTP. Text outside the list does
  // not reach NewKind and takes the same error path as a kind NewKind cannot make.
  const std::string type = absl::AsciiStrToUpper(base::ToAbsl(req->task_type));
  static const std::vector<std::string> kTypes = {"HTTP",      "TCP",  "ICMP",
                                                  "WEBSOCKET", "GRPC", "MULTI"};
  auto kind = std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end()
                  ? dialtest::NewKind(type)
                  : absl::StatusOr<std::unique_ptr<dialtest::TaskChild>>(absl::NotFoundError(""));
  if (!kind.ok()) {
    Log()->Errorf("[%s] %s", trace_id, absl::StrFormat("unknown task type: %s", type));
    return ApiResult::Fail(Refuse(absl::StrFormat("unknown task type:%s", type)));
  }
  // Gives an HTTP task fresh options before NewTask applies the request's JSON, so the redirect
  // setting further down has a place to go.
  if (auto* http = dynamic_cast<dialtest::HTTPTask*>(kind->get())) {
    http->AdvanceOptions = dialtest::HTTPAdvanceOption{};
    http->AdvanceOptions->RequestOptions = dialtest::HTTPOptRequest{};
  }
  // Must come before NewTask, which takes the child out of `kind`.
  GuardProbe(kind->get());

  std::string task_json;
  try {
    // An exception from dump is turned into an internal error here and does not leave the handler.
    task_json = req->task.dump();
  } catch (const Json::exception& e) {
    Log()->Errorf("json.Marshal: %s", e.what());
    return ApiResult::Fail(absl::InternalError(e.what()));
  }
  auto built = dialtest::NewTask(task_json, *std::move(kind));
  if (!built.ok())
    return ApiResult::Fail(Refuse(std::string(base::ToStd(built.status().message()))));
  dialtest::TaskChild& task = **built;

  // Read, extend and write back, so options the task already has are kept beside the user agent.
  dialtest::Options opts = task.GetOption();
  opts["userAgent"] = UserAgent();
  task.SetOption(&opts);

  if (absl::AsciiStrToLower(base::ToAbsl(task.Status())) == "stop") {
    return ApiResult::Fail(Refuse("the task status is stop"));
  }

  const bool guarded = DialtestingSwitches().disable_internal_network_task;
  auto hosts = task.GetHostName();
  if (!hosts.ok()) {
    // With the switch on, a task whose hosts cannot be named is refused, since there is nothing to
    // check. With it off, the failure is logged and the probe goes on.
    if (guarded) {
      return ApiResult::Fail(Refuse(
          absl::StrFormat("dest host is not valid: %s", base::ToStd(hosts.status().message()))));
    }
    Log()->Warnf("get host name error: %s", base::ToStd(hosts.status().message()));
  } else {
    auto allowed = IsAllowedHost(*hosts);
    if (!allowed.ok()) {
      return ApiResult::Fail(Refuse(
          absl::StrFormat("dest host is not valid: %s", base::ToStd(allowed.status().message()))));
    }
    if (!*allowed) {
      return ApiResult::Fail(Refuse(absl::StrFormat("dest host [%s] is not allowed to be tested",
                                                    absl::StrJoin(*hosts, ","))));
    }
  }

  // Done after NewTask, so a redirect setting in the request's JSON does not stand.
  if (auto* http = dynamic_cast<dialtest::HTTPTask*>(&task);
      http != nullptr && http->AdvanceOptions && http->AdvanceOptions->RequestOptions) {
    http->AdvanceOptions->RequestOptions->FollowRedirect = false;
  }

  // Taken once, so all the steps below use the same object even if SetDialtestingMock replaces it
  // meanwhile.
  std::shared_ptr<dialtestingMock> mock = Mock();
  if (absl::Status s = mock->debugInit(task, req->variables); !s.ok()) {
    return logged(std::string(base::ToStd(s.message())));
  }
  if (absl::Status s = mock->debugRun(task); !s.ok()) {
    return logged(std::string(base::ToStd(s.message())));
  }

  dialtest::Result res = mock->getResults(task);
  const dialtest::Vars* vars = mock->getVars(task);
  base::JsonWriter w;
  w.BeginObject();
  const std::string* fail_reason = TextField(res.fields, "fail_reason");
  const std::string* traceroute =
      (type == "TCP" || type == "ICMP") ? TextField(res.fields, "traceroute") : nullptr;
  const std::string status = fail_reason != nullptr ? "fail" : "success";
  // Copied now, because the tags merged below may overwrite the very entries these pointers refer
  // to.
  const std::string error_msg = fail_reason != nullptr ? *fail_reason : "";
  const std::string trace_text = traceroute != nullptr ? *traceroute : "";
  std::string post_vars;
  if (vars != nullptr) {
    base::JsonWriter v;
    // The values are already JSON and are inserted raw; quoting them again would turn them into
    // strings.
    v.SortedObject(*vars, [](base::JsonWriter& w, const std::string& json) { w.Raw(json); });
    post_vars = v.Finish().value_or("null");
  }
  // On a shared key the tag replaces the field, and post_script_variables, written last, replaces
  // both.
  for (const auto& [k, v] : res.tags) res.fields[k] = v;
  if (vars != nullptr) res.fields["post_script_variables"] = post_vars;

  // Counted from the start of Probe, so it covers parsing, host lookups and initialisation as well
  // as the run.
  w.Key("cost").String(gotext::DurationString(absl::Now() - start));
  w.Key("error_msg").String(error_msg);
  w.Key("status").String(status);
  w.Key("traceroute").String(trace_text);
  w.Key("fields").SortedObject(res.fields, WriteFieldValue);
  w.EndObject();
  return ApiResult::Ok(web::Content::JSON(w.Finish()));
}

ApiResult Handle(Context& c) {
  static std::counting_semaphore<kMaxDebugProbes> running(kMaxDebugProbes);
  // Does not wait: while two probes run, a third request gets the 503 at once and leaves its
  // worker free.
  if (!running.try_acquire()) return Busy(c);
  // Gives the slot back on every way out of Probe. It is created after the acquire, so a refused
  // request releases nothing.
  absl::Cleanup release = [] { running.release(); };
  return Probe(c);
}

}  // namespace
}  // namespace dialtest_debug

DialtestingDebugSwitches ReadDialtestingDebugEnv() {
  DialtestingDebugSwitches sw;
  if (auto b = dialtest_debug::EnvBool("ENV_INPUT_DIALTESTING_ENABLE_DEBUG_API",
                                       "parse ENV_INPUT_DIALTESTING_ENABLE_DEBUG_API[%s] error: "
                                       "%s, ignored")) {
    sw.enable_debug_api = *b;
  }
  if (auto b = dialtest_debug::EnvBool(
          "ENV_INPUT_DIALTESTING_DISABLE_INTERNAL_NETWORK_TASK",
          "parse ENV_INPUT_DIALTESTING_DISABLE_INTERNAL_NETWORK_TASK [%s] error: %s, ignored")) {
    sw.disable_internal_network_task = *b;
  }
  const char* list = std::getenv("ENV_INPUT_DIALTESTING_DISABLED_INTERNAL_NETWORK_CIDR_LIST");
  if (list != nullptr && *list != '\0') {
    auto doc = dialtest::ParseJsonText(list);
    bool ok = doc.ok() && doc->is_array();
    std::vector<std::string> cidrs;
    for (size_t i = 0; ok && i < doc->size(); ++i) {
      ok = (*doc)[i].is_string();
      if (ok) cidrs.push_back((*doc)[i].get<std::string>());
    }
    if (ok) {
      sw.disabled_cidrs = std::move(cidrs);
    } else {
      dialtest_debug::Log()->Warnf(
          "parse ENV_INPUT_DIALTESTING_DISABLED_INTERNAL_NETWORK_CIDR_LIST[%s] error: %s, ignored",
          list,
          doc.ok() ? "json: cannot unmarshal into Go value of type []string"
                   : std::string(base::ToStd(doc.status().message())));
    }
  }
  return sw;
}

void SetDialtestingDebugSwitches(DialtestingDebugSwitches switches) {
  std::lock_guard lock(dialtest_debug::S().mu);
  dialtest_debug::S().switches = std::move(switches);
}

const DialtestingDebugSwitches& DialtestingSwitches() { return dialtest_debug::S().switches; }

// Passing an empty resolver brings the default lookup back.
void SetHostResolver(HostResolver resolver) {
  std::lock_guard lock(dialtest_debug::S().mu);
  dialtest_debug::S().resolver = std::move(resolver);
}

void SetDialtestingMock(std::shared_ptr<dialtestingMock> mock) {
  std::lock_guard lock(dialtest_debug::S().mu);
  dialtest_debug::S().mock = std::move(mock);
}

// True as soon as one address of the host is internal. A failed lookup keeps its status code and
// is returned as an error, so callers can tell "not internal" from "unknown".
absl::StatusOr<bool> IsInternalHost(std::string_view host, const std::vector<std::string>& cidrs) {
  auto ips = dialtest_debug::Resolver()(host);
  if (!ips.ok()) {
    return absl::Status(ips.status().code(),
                        absl::StrCat("lookup ip failed: ", ips.status().message()));
  }
  const std::vector<web::IPPrefix> nets = dialtest_debug::ParseNets(cidrs);
  for (const std::string& text : *ips) {
    auto ip = web::ParseAddr(text);
    if (ip.ok() && dialtest_debug::IsInternalAddr(*ip, nets)) return true;
  }
  return false;
}

// Everything is allowed when the switch is off, and so is an empty host list.
absl::StatusOr<bool> IsAllowedHost(const std::vector<std::string>& hosts) {
  const DialtestingDebugSwitches& sw = DialtestingSwitches();
  if (!sw.disable_internal_network_task || hosts.empty()) return true;
  bool allowed = true;
  for (const std::string& h : hosts) {
    auto internal = IsInternalHost(h, sw.disabled_cidrs);
    if (!internal.ok()) return internal.status();
    // The loop goes on after an internal host, so a lookup failure further down the list is still
    // returned, in place of a plain false.
    if (*internal) allowed = false;
  }
  return allowed;
}

absl::Status prodDialtestingMock::debugInit(dialtest::ITask& task,
                                            const dialtest::GlobalVars& vars) {
  // The check comes before rendering, so a task that fails it is never initialised. The prefix
  // tells this failure from a rendering one in the reply.
  if (absl::Status s = task.CheckTask(); !s.ok()) {
    return absl::Status(s.code(), absl::StrCat("task check failed: ", s.message()));
  }
  return task.RenderTemplateAndInit(&vars);
}

ApiResult apiDebugDialtestingHandler(Context& c, const Extras&) {
  return dialtest_debug::Handle(c);
}

void RegisterDialtestingDebugRoute() {
  // With the debug API off, neither the task kinds nor the route are registered from here; turning
  // the switch on later has no effect until this is called again.
  if (!DialtestingSwitches().enable_debug_api) return;
  dialtest::RegisterHTTPKind();
  dialtest::RegisterTCPKind();
  dialtest::RegisterMultiKind();
  dialtest::RegisterICMPKind();
  dialtest::RegisterWebsocketKind();
  RegHTTPRoute("POST", "/v1/dialtesting/debug", apiDebugDialtestingHandler);
}

}  // namespace qv::httpapi
