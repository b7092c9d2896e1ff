/*
 * Runs a TCP dial test from JSON settings to a judged result. Decoding fills the settings, init
 * parses the duration targets and prepares the message rules, and run then measures lookup and
 * connection separately and stores its findings in member fields. getResults turns those fields
 * into tags and values, has checkResult compare them with the rules, and passes both outcomes to
 * Conclude. Because the steps communicate only through members, init must come before run, and run
 * before getResults.
 */
#include "dialtest/tcp_task.h"

#include <unistd.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gotext/go_duration.h"
#include "base/json_writer.h"
#include "dialtest/json_decode.h"
#include "dialtest/kinds.h"
#include "dialtest/probe_timeout.h"
#include "dialtest/tcp_exchange.h"
#include "dialtest/traceroute.h"
#include "dialtest/verdict.h"
#include "net/dial.h"

namespace qv::dialtest {

namespace tcp_detail {

// Target is kept as text here; targetTime stays zero until init parses it.
absl::Status DecodeResponseTime(const JsonObject& o, TCPResponseTime* v) {
  if (absl::Status s = o.Get("is_contain_dns", &v->IsContainDNS); !s.ok()) return s;
  return o.Get("target", &v->Target);
}

absl::Status DecodeSuccess(const JsonObject& o, TCPSuccess* v) {
  // Both values are decoded before FirstError is called, so a bad response_time does not stop hops
  // from being read.
  if (absl::Status s = FirstError({GetObjectList(o, "response_time", "TCPResponseTime",
                                                 &v->ResponseTime, DecodeResponseTime),
                                   o.Get("hops", &v->Hops)});
      !s.ok()) {
    return s;
  }
  return o.Get("response_message", &v->ResponseMessage);
}

void EncodeSuccess(base::JsonWriter& w, const TCPSuccess& v) {
  w.BeginObject();
  if (!v.ResponseTime.empty()) {
    w.Key("response_time").BeginArray();
    for (const TCPResponseTime& rt : v.ResponseTime) {
      w.BeginObject().Key("is_contain_dns").Bool(rt.IsContainDNS);
      w.Key("target").String(rt.Target).EndObject();
    }
    w.EndArray();
  }
  // Presence is tested rather than emptiness, because init turns tracing on for a hops list that
  // is present even if it has no entries.
  if (v.Hops.has_value()) EncodeValueSuccesses(w, "hops", *v.Hops);
  if (!v.ResponseMessage.empty()) {
    w.Key("response_message").BeginArray();
    for (const SuccessOption& m : v.ResponseMessage) EncodeSuccessOption(w, m);
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace tcp_detail

absl::Status TCPTask::DecodeOwnKeys(const JsonObject& o) {
  if (absl::Status s =
          FirstError({o.Get("host", &Host), o.Get("port", &Port), o.Get("message", &Message),
                      o.Get("timeout", &Timeout), o.Get("enable_traceroute", &EnableTraceroute),
                      o.Get("success_when_logic", &SuccessWhenLogic)});
      !s.ok()) {
    return s;
  }
  if (absl::Status s = DecodeTraceConfig(o, &TracerouteConfig); !s.ok()) return s;
  return GetObjectList(o, "success_when", "TCPSuccess", &SuccessWhen, tcp_detail::DecodeSuccess);
}

void TCPTask::EncodeOwnKeys(base::JsonWriter& w) const {
  w.Key("host").String(Host);
  w.Key("port").String(Port);
  w.Key("message").String(Message);
  w.Key("timeout").String(Timeout);
  w.Key("enable_traceroute").Bool(EnableTraceroute);
  EncodeTraceConfig(w, TracerouteConfig);
  w.Key("success_when").BeginArray();
  for (const TCPSuccess& rule : SuccessWhen) tcp_detail::EncodeSuccess(w, rule);
  w.EndArray();
  w.Key("success_when_logic").String(SuccessWhenLogic);
}

absl::Status TCPTask::check() {
  if (Host.empty()) return absl::InvalidArgumentError("host should not be empty");
  if (Port.empty()) return absl::InvalidArgumentError("port should not be empty");
  return absl::OkStatus();
}

// Must succeed before checkResult runs, since it fills the targetTime values compared there. It
// stops at the first bad rule, leaving earlier rules already prepared.
absl::Status TCPTask::init() {
  absl::StatusOr<absl::Duration> d = ProbeTimeout("TCP", Timeout, absl::Seconds(10));
  if (!d.ok()) return d.status();
  timeout = *d;
  if (SuccessWhen.empty()) return absl::InvalidArgumentError("no any check rule");
  for (TCPSuccess& rule : SuccessWhen) {
    for (TCPResponseTime& rt : rule.ResponseTime) {
      absl::StatusOr<absl::Duration> d = gotext::ParseDuration(rt.Target);
      if (!d.ok()) return d.status();
      rt.targetTime = *d;
    }
    // A hops rule needs a route to judge, so it overrides an enable_traceroute of false. The
    // changed flag is also what EncodeOwnKeys writes afterwards.
    if (rule.Hops.has_value()) EnableTraceroute = true;
    for (SuccessOption& m : rule.ResponseMessage) {
      if (absl::Status s = genReg(m); !s.ok()) return s;
    }
  }
  return absl::OkStatus();
}

void TCPTask::clear() {
  reqCost = absl::ZeroDuration();
  reqError.clear();
  traceroute.reset();
}

// Renders from the texts in rawTask instead of the current fields, so a second render starts from
// the template and not from the previous output. Fields are replaced one at a time: if port fails,
// host already holds its new value.
absl::Status TCPTask::renderTemplate(const TemplateFuncs& fm) {
  if (absl::Status s = EnsureRawTask(rawTask); !s.ok()) return s;
  // The order must match names below, which labels errors by the same index.
  const std::pair<const std::string*, std::string*> fields[] = {
      {&rawTask->Host, &Host}, {&rawTask->Port, &Port}, {&rawTask->Message, &Message}};
  const char* names[] = {"host", "port", "message"};
  for (size_t i = 0; i < 3; ++i) {
    absl::StatusOr<std::string> v = task()->GetParsedString(*fields[i].first, fm);
    if (!v.ok()) {
      return absl::Status(v.status().code(),
                          absl::StrCat("render ", names[i], " failed: ", v.status().message()));
    }
    *fields[i].second = *std::move(v);
  }
  return absl::OkStatus();
}

absl::Status TCPTask::run() {
  // Taken before the lookup, so resolving uses up connection time: with a 10 s timeout, a 3 s
  // lookup leaves 7 s to connect.
  const absl::Time deadline = absl::Now() + timeout;
  std::string ip = Host;
  {
    const absl::Time start = absl::Now();
    absl::StatusOr<std::vector<std::string>> ips =
        guard_ ? guard_->Allowed(Host, absl::InfiniteFuture())
               : net::LookupHost(Host, absl::InfiniteFuture());
    if (!ips.ok()) {
      reqError = std::string(ips.status().message());
      return absl::OkStatus();
    }
    if (ips->empty()) {
      reqError = absl::StrFormat("invalid host: %s, found no ip record", Host);
      return absl::OkStatus();
    }
    // When Host is already an IP address that comes back unchanged, no lookup time is recorded.
    if (ips->front() != Host) reqDNSCost = absl::Now() - start;
    ip = ips->front();
  }
  destIP = ip;
  const absl::Time start = absl::Now();
  absl::StatusOr<int> fd = net::DialTCP(ip, Port, deadline, absl::ZeroDuration());
  if (!fd.ok()) {
    reqError = std::string(fd.status().message());
    // Without a connection the lookup time is dropped, so it does not show up in
    // response_time_with_dns.
    reqDNSCost = absl::ZeroDuration();
  } else {
    // Measured before the exchange, so a slow answer does not count towards the response time.
    reqCost = absl::Now() - start;
    if (!Message.empty()) {
      // The exchange gets its own time allowance, counted from here and independent of the
      // connection deadline.
      absl::StatusOr<std::string> answer =
          ExchangeTCPMessage(*fd, Message, absl::Now() + exchangeTimeout);
      if (answer.ok()) {
        responseMessage = *std::move(answer);
      } else {
        reqError = std::string(answer.status().message());
      }
    }
    // ExchangeTCPMessage leaves the descriptor open, so it is closed here whether the exchange
    // succeeded, failed or was skipped.
    close(*fd);
  }
  // Reached after a failed connection too, so the route can still be traced to an address that did
  // not answer.
  if (EnableTraceroute) {
    absl::StatusOr<TraceResult> routes = tracer(ip, TracerouteConfig);
    if (routes.ok()) {
      traceroute = *std::move(routes);
    } else {
      // Replaces any connection or exchange error stored above.
      reqError = std::string(routes.status().message());
    }
  }
  return absl::OkStatus();
}

// Gathers failure reasons and a passed flag independently across all rules, so one result can
// carry both. Weighing them is left to Conclude, which receives SuccessWhenLogic.
std::pair<std::vector<std::string>, bool> TCPTask::checkResult() {
  std::vector<std::string> reasons;
  bool passed = false;
  for (const TCPSuccess& rule : SuccessWhen) {
    for (const TCPResponseTime& rt : rule.ResponseTime) {
      // With a 70 ms connection and a 40 ms lookup, a 100 ms target is met without DNS but missed
      // with it, at 110 ms.
      const absl::Duration cost = rt.IsContainDNS ? reqCost + reqDNSCost : reqCost;
      // Reaching the target exactly counts as a miss: for 100 ms, a cost of 100 ms adds a reason
      // while 99 ms passes.
      if (cost >= rt.targetTime) {
        reasons.push_back(absl::StrFormat("TCP response time(%s) larger equal than %s",
                                          gotext::DurationString(cost),
                                          gotext::DurationString(rt.targetTime)));
      } else if (rt.targetTime > absl::ZeroDuration()) {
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
    if (EnableTraceroute) CheckTraceHops(traceroute, rule.Hops, reasons, passed);
  }
  return {reasons, passed};
}

Result TCPTask::getResults() {
  Result r;
  r.tags = {{"status", "FAIL"},  {"proto", "tcp"},    {"name", task()->Name},
            {"dest_host", Host}, {"dest_port", Port}, {"dest_ip", destIP}};
  // Times are reported in whole microseconds, so 1.5 ms becomes 1500.
  const int64_t cost_us = absl::ToInt64Microseconds(reqCost);
  r.fields["response_time"] = cost_us;
  r.fields["response_time_with_dns"] = absl::ToInt64Microseconds(reqCost + reqDNSCost);
  r.fields["success"] = int64_t{-1};
  if (!responseMessage.empty()) r.fields["response_message"] = responseMessage;
  if (EnableTraceroute) AddTraceFields(traceroute, r.fields);
  // Applied after the built-in tags, so a task tag with the same key, such as proto, wins.
  for (const auto& [k, v] : task()->Tags) r.tags[k] = v;

  auto [reasons, passed] = checkResult();
  Conclude(*task(), r, std::move(reasons), passed, reqError, SuccessWhenLogic,
           [&](base::JsonWriter& w, const std::string* fail_reason) {
             // The connection time goes into this output only when there is no failure reason.
             if (!fail_reason) w.Key("response_time").Int(cost_us);
           });
  return r;
}

absl::StatusOr<std::string> TCPTask::getRawTask(std::string_view task_json) {
  return KindRawTaskText<TCPTask>(task_json, "tcp");
}

void RegisterTCPKind() {
  RegisterKind("TCP", [] {
    auto t = std::make_unique<TCPTask>();
    // A TCPTask built without this factory keeps NoTracer until its creator sets a tracer.
    t->tracer = TraceRoute;
    return t;
  });
}

}  // namespace qv::dialtest
