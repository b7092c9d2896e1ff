#pragma once
// The HTTP dial test: one request per run to `url`, judged by its success
// rules (status code, body, first value of named headers, request cost).
//
// The request goes through our own client (net::Client) over a transport of
// the task's own: a new connection per run ("Connection: close"), the task's
// timeout (60 s by default) for the whole exchange, redirects followed unless
// request_options says follow_redirect false, TLS verified against the
// system roots, the task's `ca`, or not at all when the task asks to ignore
// certificate errors, through the task's proxy (plain http; never one from
// the environment) when it names one. The answer body is bounded (kMaxHTTPBodySize); a longer
// one ends the run with the client's error. The phase times (lookup,
// connect, handshake, first byte, download) come from the client's trace
// hooks, in microseconds.
//
// Results never show the values of secure variables: the recorded request
// headers and body and every message text are scrubbed by the Task.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "dialtest/post_script.h"
#include "dialtest/task.h"
#include "dialtest/tls_options.h"
#include "net/cli.h"
#include "net/destination_guard.h"
#include "net/http.h"

namespace qv::dialtest {

// Largest response body a run reads.
inline constexpr int64_t kMaxHTTPBodySize = 32 << 20;
// Longest response body copied into a failure message, before "...".
inline constexpr size_t kMaxMessageBody = 10240;

struct HTTPSuccess {
  std::vector<SuccessOption> Body;                           // "body"
  std::string ResponseTime;                                  // "response_time"
  std::map<std::string, std::vector<SuccessOption>> Header;  // "header"
  std::vector<SuccessOption> StatusCode;                     // "status_code"

  absl::Duration respTime;  // parsed ResponseTime; never encoded
};

struct HTTPOptAuth {
  std::string Username;  // "username"
  std::string Password;  // "password"
};

struct HTTPOptRequest {
  bool FollowRedirect = false;                 // "follow_redirect"
  std::map<std::string, std::string> Headers;  // "headers"
  std::string Cookies;                         // "cookies"
  std::optional<HTTPOptAuth> Auth;             // "auth"
};

struct HTTPOptBodyFile {
  std::string Name;              // "name": form field of the part
  std::string Content;           // "content": standard base64
  std::string Type;              // "type": carried, not sent
  int64_t Size = 0;              // "size": carried, not checked
  std::string Encoding;          // "encoding": must be "base64"
  std::string OriginalFileName;  // "original_file_name"
  std::string FilePath;          // "file_path", omitted when empty
  std::string Hash;              // "_"
};

struct HTTPOptBody {
  std::string BodyType;                     // "body_type"
  std::string Body;                         // "body"
  std::vector<HTTPOptBodyFile> Files;       // "files"
  std::map<std::string, std::string> Form;  // "form"
};

using HTTPOptCertificate = CertificateOption;

struct HTTPOptProxy {
  std::string URL;                             // "url": http://[user:password@]host:port
  std::map<std::string, std::string> Headers;  // "headers": added to the request itself
};

using HTTPSecret = SecretOption;

struct HTTPAdvanceOption {
  std::optional<HTTPOptRequest> RequestOptions;   // "request_options"
  std::optional<HTTPOptBody> RequestBody;         // "request_body"
  std::optional<HTTPOptCertificate> Certificate;  // "certificate"
  std::optional<HTTPOptProxy> Proxy;              // "proxy"
  std::optional<HTTPSecret> Secret;               // "secret"
  std::string RequestTimeout;                     // "request_timeout"
};

class HTTPTask : public TaskChild {
 public:
  // Own keys, in encoding order.
  std::string URL;                                  // "url"
  std::string Method;                               // "method"
  std::string PostScript;                           // "post_script"
  std::string SuccessWhenLogic;                     // "success_when_logic"
  std::vector<HTTPSuccess> SuccessWhen;             // "success_when"
  std::optional<HTTPAdvanceOption> AdvanceOptions;  // "advance_options"

  // The largest body a run reads (kMaxHTTPBodySize by default); takes effect
  // at the next preparation.
  void SetMaxBodySize(int64_t bytes) { maxBodySize_ = bytes; }
  // The clock certificate expiry days are counted against.
  void SetClock(std::function<absl::Time()> now) { now_ = std::move(now); }
  // The last run's post-script outcome; none without a script or after one
  // that failed.
  const std::optional<ScriptResult>& PostScriptResult() const { return postScriptResult_; }

  // Every connection of later runs (each rendered URL, each redirect hop, the
  // proxy) is made through the guard, which refuses destinations its rules
  // do not allow; behind a proxy the target hosts are checked by name too.
  void SetDestinationGuard(std::shared_ptr<const net::DestinationGuard> guard) override {
    guard_ = std::move(guard);
  }

  // The HTTP task's own keys of a task JSON, with the auth password and the
  // client private key left out and a proxy password masked.
  static absl::StatusOr<std::string> RawWithoutSecrets(std::string_view task_json);

 protected:
  absl::Status check() override;
  std::pair<std::vector<std::string>, bool> checkResult() override;
  std::string class_() override { return "HTTP"; }
  void clear() override;
  absl::StatusOr<std::vector<std::string>> getHostName() override;
  absl::StatusOr<std::string> getRawTask(std::string_view task_json) override;
  Result getResults() override;
  absl::StatusOr<std::string> getVariableValue(const Variable& v) override;
  absl::Status init() override;
  std::string metricName() override { return "http_dial_testing"; }
  absl::Status renderTemplate(const TemplateFuncs& fm) override;
  absl::Status run() override;
  void setReqError(std::string text) override { reqError_ = std::move(text); }
  void stop() override {}

  absl::Status DecodeOwnKeys(const JsonObject& o) override;
  void EncodeOwnKeys(base::JsonWriter& w) const override;
  const Vars* postScriptVars() const override;

 private:
  absl::Status buildRequest(net::Request* req);
  absl::Status restrictDestinations(net::Request* req);
  net::ClientTrace phaseHooks();
  std::string messageText(const std::string& status, const std::string& failReason) const;

  // Run state.
  int64_t maxBodySize_ = kMaxHTTPBodySize;
  std::shared_ptr<net::Client> cli_;
  bool followRedirect_ = true;
  std::unique_ptr<HTTPTask> rawTask_;
  std::optional<net::Response> resp_;
  bool builtRequest_ = false;
  std::map<std::string, std::string> reqHeader_;
  std::optional<HTTPOptBody> reqBody_;
  std::string reqError_;
  absl::Time reqStart_;
  absl::Time firstByte_;
  absl::Duration reqCost_;
  double dnsParseTime_ = 0, connectionTime_ = 0, sslTime_ = 0, ttfbTime_ = 0, downloadTime_ = 0;
  std::string destIP_;
  std::optional<ScriptResult> postScriptResult_;
  std::shared_ptr<const net::DestinationGuard> guard_;
  bool proxied_ = false;
  int64_t sslCertNotAfter_ = 0;  // microseconds since the epoch; 0 unknown
  std::function<absl::Time()> now_ = absl::Now;
};

// The request-body record as results show it (empty keys left out).
void EncodeHTTPBody(base::JsonWriter& w, const HTTPOptBody& b);

// Registers the "HTTP" kind.
void RegisterHTTPKind();

}  // namespace qv::dialtest
