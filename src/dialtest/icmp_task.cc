/*
 * Carries an ICMP task from its JSON keys to a judged result. init turns the configured texts into
 * a timeout and numeric limits, run pings the host and may trace the route, and getResults checks
 * the rules and fills in tags and fields. init has to come before getResults, whose response-time
 * checks use the parsed limits. Round-trip times and those limits are both held in microseconds.
 * Probe failures are kept in reqError and not returned by run, so they reach the result together
 * with the measurements.
 */
#include "dialtest/icmp_task.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gotext/go_duration.h"
#include "base/json_writer.h"
#include "web/netip.h"
#include "dialtest/json_decode.h"
#include "dialtest/kinds.h"
#include "dialtest/probe_timeout.h"
#include "dialtest/trace_route.h"
#include "dialtest/verdict.h"
#include "net/destination_guard.h"

namespace qv::dialtest {

namespace icmp_detail {

absl::Status DecodeResponseTime(const JsonObject& o, ResponseTimeSucess* v) {
  // The list is built before FirstError sees it, so each key is read even when an earlier one
  // fails.
  return FirstError({o.Get("func", &v->Func), o.Get("op", &v->Op), o.Get("target", &v->Target)});
}

absl::Status DecodeSuccess(const JsonObject& o, ICMPSuccess* v) {
  return FirstError({GetObjectList(o, "response_time", "ResponseTimeSucess", &v->ResponseTime,
                                   DecodeResponseTime),
                     o.Get("hops", &v->Hops), o.Get("packet_loss_percent", &v->PacketLossPercent),
                     o.Get("packets", &v->Packets)});
}

void EncodeSuccess(base::JsonWriter& w, const ICMPSuccess& v) {
  w.BeginObject();
  EncodeValueSuccesses(w, "packet_loss_percent", v.PacketLossPercent);
  if (!v.ResponseTime.empty()) {
    w.Key("response_time").BeginArray();
    for (const ResponseTimeSucess& rt : v.ResponseTime) {
      w.BeginObject();
      if (!rt.Func.empty()) w.Key("func").String(rt.Func);
      if (!rt.Op.empty()) w.Key("op").String(rt.Op);
      if (!rt.Target.empty()) w.Key("target").String(rt.Target);
      w.EndObject();
    }
    w.EndArray();
  }
  // The presence of hops turns traceroute on in init, so the key is written only when it was set.
  if (v.Hops.has_value()) EncodeValueSuccesses(w, "hops", *v.Hops);
  EncodeValueSuccesses(w, "packets", v.Packets);
  w.EndObject();
}

// Nanoseconds to microseconds with three decimals: 1234567 ns becomes 1234.567.
double Micros(absl::Duration d) {
  return RoundDecimals(3, static_cast<double>(absl::ToInt64Nanoseconds(d)) / 1000);
}

}  // namespace icmp_detail

absl::Status ICMPTask::DecodeOwnKeys(const JsonObject& o) {
  if (absl::Status s =
          FirstError({o.Get("host", &Host), o.Get("packet_count", &PacketCount),
                      o.Get("timeout", &Timeout), o.Get("enable_traceroute", &EnableTraceroute),
                      o.Get("success_when_logic", &SuccessWhenLogic)});
      !s.ok()) {
    return s;
  }
  if (absl::Status s = DecodeTraceConfig(o, &TracerouteConfig); !s.ok()) return s;
  return GetObjectList(o, "success_when", "ICMPSuccess", &SuccessWhen, icmp_detail::DecodeSuccess);
}

void ICMPTask::EncodeOwnKeys(base::JsonWriter& w) const {
  w.Key("host").String(Host);
  w.Key("packet_count").Int(PacketCount);
  w.Key("timeout").String(Timeout);
  w.Key("enable_traceroute").Bool(EnableTraceroute);
  EncodeTraceConfig(w, TracerouteConfig);
  w.Key("success_when").BeginArray();
  // Response times are written from their original text, so encoding does not depend on init
  // having run.
  for (const ICMPSuccess& rule : SuccessWhen) icmp_detail::EncodeSuccess(w, rule);
  w.EndArray();
  w.Key("success_when_logic").String(SuccessWhenLogic);
}

// Only the upper bound is checked here; init replaces a count of zero or less with 3.
absl::Status ICMPTask::check() {
  if (Host.empty()) return absl::InvalidArgumentError("host should not be empty");
  if (PacketCount > kMaxPacketCount) {
    return absl::InvalidArgumentError(
        absl::StrFormat("packet_count should not be more than %d", kMaxPacketCount));
  }
  return absl::OkStatus();
}

absl::Status ICMPTask::init() {
  absl::StatusOr<absl::Duration> d = ProbeTimeout("ICMP", Timeout, absl::Seconds(3));
  if (!d.ok()) return d.status();
  timeout = *d;
  if (SuccessWhen.empty()) return absl::InvalidArgumentError("no any check rule");
  if (PacketCount <= 0) PacketCount = 3;
  for (ICMPSuccess& rule : SuccessWhen) {
    for (ResponseTimeSucess& rt : rule.ResponseTime) {
      absl::StatusOr<absl::Duration> d = gotext::ParseDuration(rt.Target);
      if (!d.ok()) return d.status();
      // "10ms" becomes 10000. Whole microseconds only, so "1500ns" is cut to 1.
      rt.target = static_cast<double>(absl::ToInt64Microseconds(*d));
    }
    // A hop rule can be judged only with a trace, so it overrides enable_traceroute being false.
    if (rule.Hops.has_value()) EnableTraceroute = true;
  }
  return absl::OkStatus();
}

void ICMPTask::clear() {
  // Fills in the default only when no timeout is set, so a value parsed by init is kept.
  if (timeout == absl::ZeroDuration()) timeout = absl::Seconds(3);
  avgRoundTripTime = minRoundTripTime = maxRoundTripTime = stdRoundTripTime = 0;
  sentPackets = recvPackets = 0;
  // Starts at total loss, so after a failed ping checkResult reports lost packets. Comparing the
  // zeroed times instead would let a "less than" rule pass.
  packetLossPercent = 100;
  reqError.clear();
  traceroute.reset();
}

absl::Status ICMPTask::renderTemplate(const TemplateFuncs& fm) {
  // Must pass before rawTask is dereferenced below.
  if (absl::Status s = EnsureRawTask(rawTask); !s.ok()) return s;
  // Renders from the raw task and not from Host, so a second rendering starts from the template
  // text and not from the previous outcome.
  absl::StatusOr<std::string> host = task()->GetParsedString(rawTask->Host, fm);
  if (!host.ok()) {
    return absl::Status(host.status().code(),
                        absl::StrCat("render host failed: ", host.status().message()));
  }
  Host = *std::move(host);
  return absl::OkStatus();
}

absl::Status ICMPTask::run() {
  EchoExchange echo = exchange;
  if (!echo) {
    // An injected exchange takes precedence; otherwise doPing runs with this task's resolver.
    echo = [this](absl::Duration t, std::string_view host) { return doPing(t, host, resolve); };
  }
  absl::StatusOr<PingStat> st =
      pingTarget(Host, PacketCount <= 0 ? 3 : PacketCount, absl::Seconds(3), timeout, echo, pause);
  if (!st.ok()) {
    // The measurements keep the values they had before the run, and a requested trace still goes
    // ahead.
    reqError = std::string(st.status().message());
  } else {
    packetLossPercent = st->PacketLoss;
    sentPackets = st->PacketsSent;
    recvPackets = st->PacketsRecv;
    avgRoundTripTime = icmp_detail::Micros(st->AvgRtt);
    minRoundTripTime = icmp_detail::Micros(st->MinRtt);
    maxRoundTripTime = icmp_detail::Micros(st->MaxRtt);
    stdRoundTripTime = icmp_detail::Micros(st->StdDevRtt);
  }
  if (!EnableTraceroute) return absl::OkStatus();
  std::string ip = Host;
  if (!web::ParseAddr(Host).ok()) {
    // This lookup has no deadline of its own, unlike the one for the ping, which ends with the
    // timeout.
    absl::StatusOr<std::vector<std::string>> ips = resolve(Host, absl::InfiniteFuture());
    if (!ips.ok()) {
      reqError = std::string(ips.status().message());
      return absl::OkStatus();
    }
    if (ips->empty()) {
      reqError = absl::StrFormat("invalid host: %s, found no ip record", Host);
      return absl::OkStatus();
    }
    // The first address of either family, whereas the ping prefers IPv4, so the two may go to
    // different addresses of one host.
    ip = ips->front();
  }
  absl::StatusOr<TraceResult> routes = tracer(ip, TracerouteConfig);
  if (routes.ok()) {
    traceroute = *std::move(routes);
  } else {
    // reqError holds a single message, so a trace failure replaces one left by the ping.
    reqError = std::string(routes.status().message());
  }
  return absl::OkStatus();
}

// The result is in microseconds, like the limit it is compared with; an unknown name gives 0.
double ICMPTask::statistic(std::string_view func) const {
  if (func == "avg") return avgRoundTripTime;
  if (func == "min") return minRoundTripTime;
  if (func == "max") return maxRoundTripTime;
  if (func == "std") return stdRoundTripTime;
  return 0;
}

// Goes through all rules without stopping at the first failure. It collects a reason for each
// failed check, and passed becomes true as soon as one check holds. SuccessWhenLogic plays no part
// here: getResults hands it to Conclude along with both values.
std::pair<std::vector<std::string>, bool> ICMPTask::checkResult() {
  std::vector<std::string> reasons;
  bool passed = false;
  auto judge = [&](const ValueSuccess& v, double value, std::string_view head) {
    if (absl::Status s = v.check(value); !s.ok()) {
      reasons.push_back(std::string(head) + std::string(s.message()));
    } else {
      passed = true;
    }
  };
  for (const ICMPSuccess& rule : SuccessWhen) {
    for (const ResponseTimeSucess& rt : rule.ResponseTime) {
      // The exact comparison works because a series with no reply computes 1.0 * 100, and clear
      // sets the same value.
      if (packetLossPercent == 100) {
        reasons.emplace_back("all packets lost");
        continue;
      }
      const ValueSuccess v{rt.Op, rt.target};
      if (absl::Status s = v.check(statistic(rt.Func)); !s.ok()) {
        reasons.push_back(
            absl::StrFormat("ICMP round-trip(%s) check failed: %s", rt.Func, s.message()));
      } else {
        passed = true;
      }
    }
    for (const ValueSuccess& v : rule.PacketLossPercent) {
      judge(v, packetLossPercent, "packet_loss_percent check failed: ");
    }
    for (const ValueSuccess& v : rule.Packets)
      judge(v, recvPackets, "packets received check failed: ");
    if (EnableTraceroute) CheckTraceHops(traceroute, rule.Hops, reasons, passed);
  }
  return {reasons, passed};
}

Result ICMPTask::getResults() {
  Result r;
  r.tags = {{"status", "FAIL"}, {"proto", "icmp"}, {"name", task()->Name}, {"dest_host", Host}};
  const std::pair<const char*, double> times[] = {{"average", avgRoundTripTime},
                                                  {"min", minRoundTripTime},
                                                  {"std", stdRoundTripTime},
                                                  {"max", maxRoundTripTime}};
  for (const auto& [name, us] : times) {
    // The same time in two units: 1234.567 in the plain field appears as 1.235 in the millisecond
    // one.
    r.fields[absl::StrCat(name, "_round_trip_time_in_millis")] = RoundDecimals(3, us / 1000);
    r.fields[absl::StrCat(name, "_round_trip_time")] = us;
  }
  r.fields["packet_loss_percent"] = packetLossPercent;
  r.fields["packets_sent"] = int64_t{sentPackets};
  r.fields["packets_received"] = int64_t{recvPackets};
  r.fields["success"] = int64_t{-1};
  // Written after the built-in tags, so a configured tag with the same key, such as dest_host,
  // replaces the built-in value.
  for (const auto& [k, v] : task()->Tags) r.tags[k] = v;
  if (EnableTraceroute) AddTraceFields(traceroute, r.fields);

  auto [reasons, passed] = checkResult();
  Conclude(*task(), r, std::move(reasons), passed, reqError, SuccessWhenLogic,
           [&](base::JsonWriter& w, const std::string* fail_reason) {
             // The average is written only when there is no failure reason.
             if (!fail_reason) w.Key("average_round_trip_time").Double(avgRoundTripTime);
           });
  return r;
}

void ICMPTask::SetDestinationGuard(std::shared_ptr<const net::DestinationGuard> guard) {
  // Replaces the resolver for both the default ping exchange and the trace lookup in run. The
  // lambda shares ownership of the guard, which therefore lives as long as the resolver does.
  resolve = [guard = std::move(guard)](std::string_view host, absl::Time deadline) {
    return guard->Allowed(host, deadline);
  };
}

absl::StatusOr<std::string> ICMPTask::getRawTask(std::string_view task_json) {
  return KindRawTaskText<ICMPTask>(task_json, "icmp");
}

void RegisterICMPKind() {
  RegisterKind("ICMP", [] {
    auto t = std::make_unique<ICMPTask>();
    // run calls tracer without testing it when traceroute is enabled, so it has to be set before
    // the task runs.
    t->tracer = TraceRoute;
    return t;
  });
}

}  // namespace qv::dialtest
