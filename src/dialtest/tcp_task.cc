#include "dialtest/tcp_task.h"

#include <unistd.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/go_duration.h"
#include "base/json_writer.h"
#include "dialtest/json_decode.h"
#include "dialtest/kinds.h"
#include "dialtest/tcp_exchange.h"
#include "net/dial.h"

namespace qv::dialtest {

namespace tcp_detail {

absl::Status DecodeResponseTime(const JsonObject& o, TCPResponseTime* v) {
  if (absl::Status s = o.Get("is_contain_dns", &v->IsContainDNS); !s.ok()) return s;
  return o.Get("target", &v->Target);
}

absl::Status DecodeSuccess(const JsonObject& o, TCPSuccess* v) {
  if (const Json* rt = o.Find("response_time"); rt != nullptr) {
    v->ResponseTime.clear();
    if (!rt->is_null()) {
      if (!rt->is_array()) return JsonObject::TypeError(*rt, "response_time", "TCPResponseTime");
      for (const Json& e : *rt) {
        if (e.is_null()) continue;
        if (!e.is_object()) return JsonObject::TypeError(e, "response_time", "TCPResponseTime");
        TCPResponseTime item;
        if (absl::Status s = DecodeResponseTime(JsonObject(e), &item); !s.ok()) return s;
        v->ResponseTime.push_back(std::move(item));
      }
    }
  }
  if (const Json* h = o.Find("hops"); h != nullptr) {
    std::vector<ValueSuccess> hops;
    if (absl::Status s = o.Get("hops", &hops); !s.ok()) return s;
    if (h->is_null()) {
      v->Hops.reset();
    } else {
      v->Hops = std::move(hops);
    }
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
  if (v.Hops.has_value() && !v.Hops->empty()) {
    w.Key("hops").BeginArray();
    for (const ValueSuccess& h : *v.Hops) EncodeValueSuccess(w, h);
    w.EndArray();
  }
  if (!v.ResponseMessage.empty()) {
    w.Key("response_message").BeginArray();
    for (const SuccessOption& m : v.ResponseMessage) EncodeSuccessOption(w, m);
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace tcp_detail

absl::Status TCPTask::DecodeOwnKeys(const JsonObject& o) {
  for (absl::Status s : {o.Get("host", &Host), o.Get("port", &Port), o.Get("message", &Message),
                         o.Get("timeout", &Timeout), o.Get("enable_traceroute", &EnableTraceroute),
                         o.Get("success_when_logic", &SuccessWhenLogic)}) {
    if (!s.ok()) return s;
  }
  if (const Json* tc = o.Find("traceroute_config"); tc != nullptr) {
    if (tc->is_null()) {
      TracerouteConfig.reset();
    } else if (!tc->is_object()) {
      return JsonObject::TypeError(*tc, "traceroute_config", "TracerouteOption");
    } else {
      TracerouteOption opt;
      if (absl::Status s = DecodeTracerouteOption(JsonObject(*tc), &opt); !s.ok()) return s;
      TracerouteConfig = std::move(opt);
    }
  }
  if (const Json* sw = o.Find("success_when"); sw != nullptr) {
    SuccessWhen.clear();
    if (!sw->is_null()) {
      if (!sw->is_array()) return JsonObject::TypeError(*sw, "success_when", "TCPSuccess");
      for (const Json& e : *sw) {
        if (e.is_null()) continue;
        if (!e.is_object()) return JsonObject::TypeError(e, "success_when", "TCPSuccess");
        TCPSuccess rule;
        if (absl::Status s = tcp_detail::DecodeSuccess(JsonObject(e), &rule); !s.ok()) return s;
        SuccessWhen.push_back(std::move(rule));
      }
    }
  }
  return absl::OkStatus();
}

void TCPTask::EncodeOwnKeys(base::JsonWriter& w) const {
  w.Key("host").String(Host);
  w.Key("port").String(Port);
  w.Key("message").String(Message);
  w.Key("timeout").String(Timeout);
  w.Key("enable_traceroute").Bool(EnableTraceroute);
  w.Key("traceroute_config");
  if (TracerouteConfig.has_value()) {
    EncodeTracerouteOption(w, *TracerouteConfig);
  } else {
    w.Null();
  }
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

absl::Status TCPTask::init() {
  if (Timeout.empty()) {
    timeout = absl::Seconds(10);
  } else {
    absl::StatusOr<absl::Duration> d = base::ParseDuration(Timeout);
    if (!d.ok()) return d.status();
    timeout = *d;
  }
  if (SuccessWhen.empty()) return absl::InvalidArgumentError("no any check rule");
  for (TCPSuccess& rule : SuccessWhen) {
    for (TCPResponseTime& rt : rule.ResponseTime) {
      absl::StatusOr<absl::Duration> d = base::ParseDuration(rt.Target);
      if (!d.ok()) return d.status();
      rt.targetTime = *d;
    }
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

absl::Status TCPTask::renderTemplate(const TemplateFuncs& fm) {
  if (rawTask == nullptr) {
    auto fresh = std::make_unique<TCPTask>();
    if (absl::Status s = task()->NewRawTask(*fresh); !s.ok()) {
      return absl::Status(s.code(), absl::StrCat("new raw task failed: ", s.message()));
    }
    rawTask = std::move(fresh);
  }
  const std::pair<const std::string*, std::string*> fields[] = {
      {&rawTask->Host, &Host}, {&rawTask->Port, &Port}, {&rawTask->Message, &Message}};
  const char* names[] = {"host", "port", "message"};
  for (size_t i = 0; i < 3; ++i) {
    absl::StatusOr<std::string> v = task()->GetParsedString(*fields[i].first, fm);
    if (!v.ok()) {
      return absl::Status(v.status().code(), absl::StrCat("render ", names[i],
                                                          " failed: ", v.status().message()));
    }
    *fields[i].second = *std::move(v);
  }
  return absl::OkStatus();
}

absl::Status TCPTask::run() {
  const absl::Time deadline = absl::Now() + timeout;
  std::string ip = Host;
  {
    const absl::Time start = absl::Now();
    absl::StatusOr<std::vector<std::string>> ips = lookup(Host);
    if (!ips.ok()) {
      reqError = std::string(ips.status().message());
      return absl::OkStatus();
    }
    if (ips->empty()) {
      reqError = absl::StrFormat("invalid host: %s, found no ip record", Host);
      return absl::OkStatus();
    }
    if (ips->front() != Host) reqDNSCost = absl::Now() - start;
    ip = ips->front();
  }
  destIP = ip;
  const absl::Time start = absl::Now();
  absl::StatusOr<int> fd = net::DialTCP(ip, Port, deadline, absl::ZeroDuration());
  if (!fd.ok()) {
    reqError = std::string(fd.status().message());
    reqDNSCost = absl::ZeroDuration();
  } else {
    reqCost = absl::Now() - start;
    if (!Message.empty()) {
      absl::StatusOr<std::string> answer =
          ExchangeTCPMessage(*fd, Message, absl::Now() + exchangeTimeout);
      if (answer.ok()) {
        responseMessage = *std::move(answer);
      } else {
        reqError = std::string(answer.status().message());
      }
    }
    close(*fd);
  }
  if (EnableTraceroute) {
    absl::StatusOr<TraceResult> routes = tracer(ip, TracerouteConfig);
    if (routes.ok()) {
      traceroute = *std::move(routes);
    } else {
      reqError = std::string(routes.status().message());
    }
  }
  return absl::OkStatus();
}

std::pair<std::vector<std::string>, bool> TCPTask::checkResult() {
  std::vector<std::string> reasons;
  bool passed = false;
  for (const TCPSuccess& rule : SuccessWhen) {
    for (const TCPResponseTime& rt : rule.ResponseTime) {
      const absl::Duration cost = rt.IsContainDNS ? reqCost + reqDNSCost : reqCost;
      if (cost >= rt.targetTime) {
        reasons.push_back(absl::StrFormat("TCP response time(%s) larger equal than %s",
                                          base::DurationString(cost),
                                          base::DurationString(rt.targetTime)));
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
    if (!EnableTraceroute) continue;
    if (!traceroute.has_value() || traceroute->hops == 0) {
      reasons.emplace_back("traceroute failed with no hops");
      continue;
    }
    if (!rule.Hops.has_value()) continue;
    for (const ValueSuccess& h : *rule.Hops) {
      if (absl::Status s = h.check(traceroute->hops); !s.ok()) {
        reasons.push_back(absl::StrFormat("traceroute hops check failed: %s", s.message()));
      } else {
        passed = true;
      }
    }
  }
  return {reasons, passed};
}

Result TCPTask::getResults() {
  Result r;
  r.tags = {{"status", "FAIL"}, {"proto", "tcp"},      {"name", task()->Name},
            {"dest_host", Host}, {"dest_port", Port}, {"dest_ip", destIP}};
  const int64_t cost_us = absl::ToInt64Microseconds(reqCost);
  r.fields["response_time"] = cost_us;
  r.fields["response_time_with_dns"] = absl::ToInt64Microseconds(reqCost + reqDNSCost);
  r.fields["success"] = int64_t{-1};
  if (!responseMessage.empty()) r.fields["response_message"] = responseMessage;
  if (EnableTraceroute) {
    const bool has_routes = traceroute.has_value() && !traceroute->routes_json.empty();
    r.fields["hops"] = int64_t{has_routes ? traceroute->hops : 0};
    r.fields["traceroute"] = has_routes ? traceroute->routes_json : std::string("[]");
  }
  for (const auto& [k, v] : task()->Tags) r.tags[k] = v;

  auto [reasons, passed] = checkResult();
  if (!reqError.empty()) reasons.push_back(reqError);
  const bool ok = SuccessWhenLogic == "or" ? passed && reqError.empty() : reasons.empty();
  base::JsonWriter w;
  w.BeginObject();
  if (ok) {
    r.tags["status"] = "OK";
    r.fields["success"] = int64_t{1};
    w.Key("response_time").Int(cost_us);
  } else {
    const std::string reason = absl::StrJoin(reasons, ";");
    r.fields["fail_reason"] = reason;
    w.Key("fail_reason").String(reason);
  }
  w.EndObject();
  r.fields["message"] = task()->MessageText(std::string(w.text()));
  return r;
}

absl::StatusOr<std::string> TCPTask::getRawTask(std::string_view task_json) {
  TCPTask fresh;
  absl::StatusOr<std::string> text = RawTaskText(task_json, fresh);
  if (!text.ok()) {
    return absl::Status(text.status().code(),
                        absl::StrCat("unmarshal tcp task failed: ", text.status().message()));
  }
  return text;
}

void RegisterTCPKind() {
  RegisterKind("TCP", [] { return std::make_unique<TCPTask>(); });
}

}  // namespace qv::dialtest
