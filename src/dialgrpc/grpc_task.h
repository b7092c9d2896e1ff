#pragma once
// The gRPC dial test ("GRPC", metric "grpc_dial_testing"): one run connects
// to `server` (plaintext, TLS with the task's CA and optional client pair,
// or TLS without verification), finds the method in the task's proto files
// or the standard health-checking service, calls it once with the task's
// JSON request and metadata within the task's time limit (30 s by default)
// and keeps the answer as JSON text. It judges the answer by body rules, a
// limit on the call time and the verdict of the task's post-script. Every
// failure of a run becomes its error text; run itself never fails. Results
// never show secure values (the Task scrubs them).
// RegisterGRPCKind makes the kind known to dialtest::NewKind.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "dialgrpc/grpc_conn.h"
#include "dialgrpc/proto_set.h"
#include "dialtest/post_script.h"
#include "dialtest/task.h"
#include "dialtest/tls_options.h"

namespace qv::dialgrpc {

using dialtest::Result;
using dialtest::SuccessOption;

struct GRPCSuccess {
  std::vector<SuccessOption> Body;  // "body"
  std::string ResponseTime;         // "response_time"
  absl::Duration respTime;          // parsed by init; never encoded
};

struct GRPCProtoFilesDiscovery {
  std::map<std::string, std::string> Protofiles;  // "protofiles": name -> content
  std::string FullMethod;                         // "full_method"
  std::string Request;                            // "request"
};

struct GRPCReflectionDiscovery {
  std::string FullMethod;  // "full_method"
  std::string Request;     // "request"
};

struct GRPCHealthCheckDiscovery {
  std::string Service;  // "service"
};

struct GRPCOptRequest {
  std::map<std::string, std::string> Metadata;          // "metadata"
  std::string RequestTimeout;                           // "request_timeout"
  std::optional<GRPCProtoFilesDiscovery> ProtoFiles;    // "proto_files"
  std::optional<GRPCReflectionDiscovery> Reflection;    // "reflection"
  std::optional<GRPCHealthCheckDiscovery> HealthCheck;  // "health_check"
};

using GRPCOptCertificate = dialtest::CertificateOption;
using GRPCSecret = dialtest::SecretOption;

struct GRPCAdvanceOption {
  std::optional<GRPCOptRequest> RequestOptions;   // "request_options"
  std::optional<GRPCOptCertificate> Certificate;  // "certificate"
  std::optional<GRPCSecret> Secret;               // "secret"
};

class GRPCTask : public dialtest::TaskChild {
 public:
  // Own keys, in encoding order.
  std::string Server;                               // "server"
  std::string PostScript;                           // "post_script"
  std::string SuccessWhenLogic;                     // "success_when_logic"
  std::vector<GRPCSuccess> SuccessWhen;             // "success_when"
  std::optional<GRPCAdvanceOption> AdvanceOptions;  // "advance_options"

  // The clock certificate expiry days are counted against.
  void SetClock(std::function<absl::Time()> now) { now_ = std::move(now); }
  // The server's host resolves through the guard, and the channel connects
  // only to the first address it allows.
  void SetDestinationGuard(std::shared_ptr<const net::DestinationGuard> guard) override {
    guard_ = std::move(guard);
  }

 protected:
  absl::Status check() override;
  std::pair<std::vector<std::string>, bool> checkResult() override;
  std::string class_() override { return "GRPC"; }
  void clear() override;
  absl::StatusOr<std::vector<std::string>> getHostName() override;
  absl::StatusOr<std::string> getRawTask(std::string_view task_json) override;
  Result getResults() override;
  absl::StatusOr<std::string> getVariableValue(const dialtest::Variable& v) override;
  absl::Status init() override;
  std::string metricName() override { return "grpc_dial_testing"; }
  absl::Status renderTemplate(const dialtest::TemplateFuncs& fm) override;
  absl::Status run() override;
  void setReqError(std::string text) override { reqError = std::move(text); }
  void stop() override {}

  absl::Status DecodeOwnKeys(const dialtest::JsonObject& o) override;
  void EncodeOwnKeys(base::JsonWriter& w) const override;
  const dialtest::Vars* postScriptVars() const override {
    return postScriptResult && postScriptResult->Vars ? &*postScriptResult->Vars : nullptr;
  }

 private:
  std::string getFullMethod() const;
  std::string getJSONRequest() const;
  absl::StatusOr<MethodRef> findMethod(Connection& conn, absl::Time deadline);
  absl::StatusOr<MethodRef> findMethodAmongProtofiles();
  absl::StatusOr<MethodRef> findHealthCheckMethod();
  absl::Status renderAdvanceOptions(const dialtest::TemplateFuncs& fm);
  // The address of the server's host the guard allows connecting to.
  absl::StatusOr<std::string> checkedAddress(absl::Time deadline) const;

  // Run state.
  std::optional<TLSOptions> creds;  // none: plaintext
  std::optional<std::string> result;
  std::string reqError;
  absl::Duration reqCost;
  absl::Duration timeout = absl::Seconds(30);
  std::optional<dialtest::ScriptResult> postScriptResult;
  int64_t sslCertNotAfter = 0;  // microseconds since the epoch; 0 unknown
  std::unique_ptr<GRPCTask> rawTask;
  std::optional<MethodRef> healthMethodDescriptor;
  std::optional<MethodRef> protoFilesMethodDescriptor;
  std::optional<MethodRef> reflectionMethodDescriptor;
  std::function<absl::Time()> now_ = absl::Now;
  std::shared_ptr<const net::DestinationGuard> guard_;
};

void RegisterGRPCKind();

}  // namespace qv::dialgrpc
