#pragma once
// The TCP dial-test kind ("TCP", metric "tcp_dial_testing"): one run resolves
// `host`, connects to `port` within `timeout` (10 s when empty), optionally
// writes `message` and reads one answer (at most 1024 bytes, 30 s for the
// exchange), optionally traces the route to the dialled address, and judges
// the connection time, the answer and the hop count by `success_when`. Every
// failure of a run becomes its error text; run itself never fails.
// RegisterTCPKind makes the kind known to NewKind with the route tracer
// installed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "dialtest/task.h"
#include "dialtest/traceroute_option.h"
#include "net/destination_guard.h"

namespace qv::dialtest {

struct TCPResponseTime {
  bool IsContainDNS = false;  // "is_contain_dns"
  std::string Target;         // "target"
  absl::Duration targetTime;  // parsed by init
};

struct TCPSuccess {
  std::vector<TCPResponseTime> ResponseTime;   // "response_time"
  std::optional<std::vector<ValueSuccess>> Hops;  // "hops": present turns the trace on
  std::vector<SuccessOption> ResponseMessage;  // "response_message"
};

class TCPTask : public TaskChild {
 public:
  std::string Host;
  std::string Port;
  std::string Message;
  std::string Timeout;
  bool EnableTraceroute = false;
  std::optional<TracerouteOption> TracerouteConfig;
  std::vector<TCPSuccess> SuccessWhen;
  std::string SuccessWhenLogic;

  // How the run traces; NoTracer until set.
  TraceFunc tracer = NoTracer;
  // The deadline of the message exchange, from the moment of connecting.
  absl::Duration exchangeTimeout = absl::Seconds(30);

  // The run dials the first address the guard allows for `host`.
  void SetDestinationGuard(std::shared_ptr<const net::DestinationGuard> guard) override {
    guard_ = std::move(guard);
  }

 protected:
  absl::Status check() override;
  std::pair<std::vector<std::string>, bool> checkResult() override;
  std::string class_() override { return "TCP"; }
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
  std::string metricName() override { return "tcp_dial_testing"; }
  absl::Status renderTemplate(const TemplateFuncs& fm) override;
  absl::Status run() override;
  void setReqError(std::string text) override { reqError = std::move(text); }
  void stop() override {}

  absl::Status DecodeOwnKeys(const JsonObject& o) override;
  void EncodeOwnKeys(base::JsonWriter& w) const override;

 private:
  std::shared_ptr<const net::DestinationGuard> guard_;
  absl::Duration timeout = absl::ZeroDuration();
  absl::Duration reqCost = absl::ZeroDuration();
  absl::Duration reqDNSCost = absl::ZeroDuration();
  std::string reqError;
  std::string destIP;
  std::string responseMessage;
  std::optional<TraceResult> traceroute;
  std::unique_ptr<TCPTask> rawTask;
};

void RegisterTCPKind();

}  // namespace qv::dialtest
