#pragma once
// The ICMP dial-test kind ("ICMP", metric "icmp_dial_testing"): one run pings
// `host` `packet_count` times (3 when 0 or less, at most kMaxPacketCount),
// pausing 3 s after each echo
// and waiting `timeout` (3 s when empty or below 1 s) for each reply, turns
// the replies into loss and round-trip statistics, optionally traces the
// route to the host, and judges loss, round trips, replies and hops by
// `success_when`. Every failure of a run becomes its error text (a trace
// error replacing a ping error); run itself never fails.
// RegisterICMPKind makes the kind known to NewKind with the route tracer
// installed.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "dialtest/icmp_ping.h"
#include "dialtest/task.h"
#include "dialtest/traceroute.h"
#include "dialtest/traceroute_option.h"

namespace qv::dialtest {

struct ResponseTimeSucess {
  std::string Func;    // "func": "avg", "min", "max" or "std"
  std::string Op;      // "op"
  std::string Target;  // "target": duration text
  double target = 0;   // parsed by init: whole microseconds
};

struct ICMPSuccess {
  std::vector<ValueSuccess> PacketLossPercent;     // "packet_loss_percent"
  std::vector<ResponseTimeSucess> ResponseTime;    // "response_time"
  std::optional<std::vector<ValueSuccess>> Hops;   // "hops": present turns the trace on
  std::vector<ValueSuccess> Packets;               // "packets"
};

inline constexpr int kMaxPacketCount = 100;

class ICMPTask : public TaskChild {
 public:
  std::string Host;
  int PacketCount = 0;
  std::string Timeout;
  bool EnableTraceroute = false;
  std::optional<TracerouteOption> TracerouteConfig;
  std::vector<ICMPSuccess> SuccessWhen;
  std::string SuccessWhenLogic;

  // How the run traces; NoTracer until set.
  TraceFunc tracer = NoTracer;
  // How host names resolve, for the pings and the trace.
  HostResolver resolve = SystemResolve;
  // One echo exchange; doPing over `resolve` when empty.
  EchoExchange exchange;
  // The pause after each echo; it ends early when the task is stopped or the
  // process exits.
  Pause pause = [this](absl::Duration d) { return task()->Pause(d); };

  // Names resolve to the addresses the guard allows, for the pings and the
  // trace.
  void SetDestinationGuard(std::shared_ptr<const net::DestinationGuard> guard) override;

 protected:
  absl::Status check() override;
  std::pair<std::vector<std::string>, bool> checkResult() override;
  std::string class_() override { return "ICMP"; }
  void clear() override;
  absl::StatusOr<std::vector<std::string>> getHostName() override {
    return std::vector<std::string>{Host};
  }
  absl::StatusOr<std::string> getRawTask(std::string_view task_json) override;
  Result getResults() override;
  absl::StatusOr<std::string> getVariableValue(const Variable&) override {
    return absl::UnimplementedError("not support");
  }
  absl::Status init() override;
  std::string metricName() override { return "icmp_dial_testing"; }
  absl::Status renderTemplate(const TemplateFuncs& fm) override;
  absl::Status run() override;
  void setReqError(std::string text) override { reqError = std::move(text); }
  void stop() override {}

  absl::Status DecodeOwnKeys(const JsonObject& o) override;
  void EncodeOwnKeys(base::JsonWriter& w) const override;

 private:
  double statistic(std::string_view func) const;

  absl::Duration timeout = absl::ZeroDuration();
  double packetLossPercent = 100;
  double avgRoundTripTime = 0;
  double minRoundTripTime = 0;
  double maxRoundTripTime = 0;
  double stdRoundTripTime = 0;
  int sentPackets = 0;
  int recvPackets = 0;
  std::string reqError;
  std::optional<TraceResult> traceroute;
  std::unique_ptr<ICMPTask> rawTask;
};

void RegisterICMPKind();

}  // namespace qv::dialtest
