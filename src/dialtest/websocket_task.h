#pragma once
// The websocket dial test ("WEBSOCKET", metric "websocket_dial_testing"): one
// run resolves the host of `url` (ws or wss), connects to the first address
// straight (no proxy), upgrades with the task's headers and basic
// authentication, sends `message` as one text frame, reads one message back
// and closes; the whole run ends within the task's timeout (30 s when empty).
// It judges the connection time (with or without the name lookup), the
// message read back and the handshake response's headers by `success_when`.
// Every failure of a run becomes its error text; run itself never fails.
// Results never show secure values (the Task scrubs them).
// RegisterWebsocketKind makes the kind known to NewKind.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "dialtest/task.h"

namespace qv::dialtest {

struct WebsocketResponseTime {
  bool IsContainDNS = false;  // "is_contain_dns"
  std::string Target;         // "target"
  absl::Duration targetTime;  // parsed by init; never encoded
};

struct WebsocketSuccess {
  std::vector<WebsocketResponseTime> ResponseTime;           // "response_time"
  std::vector<SuccessOption> ResponseMessage;                // "response_message"
  std::map<std::string, std::vector<SuccessOption>> Header;  // "header"
};

struct WebsocketOptRequest {
  std::string Timeout;                         // "timeout"
  std::map<std::string, std::string> Headers;  // "headers"
};

struct WebsocketOptAuth {
  std::string Username;  // "username"
  std::string Password;  // "password"
};

struct WebsocketAdvanceOption {
  std::optional<WebsocketOptRequest> RequestOptions;  // "request_options"
  std::optional<WebsocketOptAuth> Auth;               // "auth"
};

class WebsocketTask : public TaskChild {
 public:
  // Own keys, in encoding order.
  std::string URL;                                       // "url"
  std::string Message;                                   // "message"
  std::vector<WebsocketSuccess> SuccessWhen;             // "success_when"
  std::optional<WebsocketAdvanceOption> AdvanceOptions;  // "advance_options"
  std::string SuccessWhenLogic;                          // "success_when_logic"

  // The clock certificate expiry days are counted against.
  void SetClock(std::function<absl::Time()> now) { now_ = std::move(now); }
  // Once prepared: host:port of the url, the scheme's default port filled in.
  const std::string& DialHost() const { return parsedHost; }
  // The url's host resolves through the guard, and the run connects to the
  // first address it allows (an address literal is checked too).
  void SetDestinationGuard(std::shared_ptr<const net::DestinationGuard> guard) override {
    guard_ = std::move(guard);
  }

 protected:
  absl::Status check() override;
  std::pair<std::vector<std::string>, bool> checkResult() override;
  std::string class_() override { return "WEBSOCKET"; }
  void clear() override;
  absl::StatusOr<std::vector<std::string>> getHostName() override;
  absl::StatusOr<std::string> getRawTask(std::string_view task_json) override;
  Result getResults() override;
  absl::StatusOr<std::string> getVariableValue(const Variable&) override {
    return absl::UnimplementedError("not support");
  }
  absl::Status init() override;
  std::string metricName() override { return "websocket_dial_testing"; }
  absl::Status renderTemplate(const TemplateFuncs& fm) override;
  absl::Status run() override;
  void setReqError(std::string text) override { reqError = std::move(text); }
  void stop() override {}

  absl::Status DecodeOwnKeys(const JsonObject& o) override;
  void EncodeOwnKeys(base::JsonWriter& w) const override;

 private:
  // The upgrade request's headers in sending order; the Host entry first.
  std::vector<std::pair<std::string, std::string>> getHeader() const;
  absl::Status renderSuccessWhen(const TemplateFuncs& fm);
  absl::Status renderAdvanceOptions(const TemplateFuncs& fm);

  struct Handshake {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  // Run state.
  absl::Duration timeout = absl::Seconds(30);
  std::string scheme;      // of the parsed url
  std::string parsedHost;  // host:port, the default port filled in
  std::string port;
  std::string target;      // path and query
  std::string hostname;    // without port or brackets
  absl::Duration reqCost;
  absl::Duration reqDNSCost;
  std::optional<Handshake> resp;
  std::string responseMessage;
  std::string reqError;
  int64_t sslCertNotAfter = 0;  // microseconds since the epoch; 0 unknown
  std::unique_ptr<WebsocketTask> rawTask;
  std::function<absl::Time()> now_ = absl::Now;
  std::shared_ptr<const net::DestinationGuard> guard_;
};

void RegisterWebsocketKind();

}  // namespace qv::dialtest
