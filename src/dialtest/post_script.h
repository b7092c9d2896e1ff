#pragma once
// Post-scripts: a short script a task runs on the response of its probe. The
// script reads `response` (header, body, status code) and `vars`, may mark
// the run failed through the keys "is_failed" and "error_message" of
// `result`, and may set entries of `vars`, which later steps and global
// variables read.
//
// Each call compiles the user's text inside a fixed frame with the script
// host (category logging), runs it on one point whose field "message" holds
// the JSON message, reads the fields "result" and "vars" back and cleans up
// the compiled script before returning. Calls share nothing: any number may
// run at once.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "dialtest/task.h"
#include "net/http.h"

namespace qv::dialtest {

// Longest failure message a script may give, before "...".
inline constexpr size_t kMaxScriptErrorMessage = 1024;

struct ScriptHTTPRequestResponse {
  // Header names in canonical form, each with every value in order.
  std::map<std::string, std::vector<std::string>> Header;  // "header"
  std::string Body;                                        // "body"
  int StatusCode = 0;                                      // "status_code"

  // The JSON text; "response marshal failed: ..." when it cannot be written.
  absl::StatusOr<std::string> String() const;
};

struct ScriptHTTPMessage {
  ScriptHTTPRequestResponse Response;  // "response"
  dialtest::Vars Vars;                 // "vars"

  absl::StatusOr<std::string> String() const;
};

struct ScriptGRPCRequestResponse {
  std::string Body;  // "body"

  absl::StatusOr<std::string> String() const;
};

struct ScriptGRPCMessage {
  ScriptGRPCRequestResponse Response;  // "response"
  dialtest::Vars Vars;                 // "vars"

  absl::StatusOr<std::string> String() const;
};

struct ScriptHTTPResult {
  bool IsFailed = false;     // "is_failed"
  std::string ErrorMessage;  // "error_message": at most 1024 bytes and "..."
};

struct ScriptResult {
  ScriptHTTPResult Result;              // "result"
  std::optional<dialtest::Vars> Vars;   // "vars": none when no script ran
};

// Runs `script` on an HTTP response and its body. An empty script or no
// response gives an empty outcome; a failure reads "run pipeline failed: ...".
absl::StatusOr<ScriptResult> postScriptDo(std::string_view script, std::string_view body,
                                          const net::Response* resp);

// Runs `script` on a gRPC response body. An empty script or no body at all
// gives an empty outcome (an empty body runs); failures as postScriptDo.
absl::StatusOr<ScriptResult> postScriptDoGRPC(std::string_view script,
                                              std::optional<std::string_view> body);

// The frame and run behind the two: `vars` (nullptr for none) are the
// variables the script starts from and that its own ones are added to.
absl::StatusOr<ScriptResult> runPipeline(std::string_view script,
                                         const ScriptHTTPRequestResponse& resp,
                                         const dialtest::Vars* vars);
absl::StatusOr<ScriptResult> runPipelineGRPC(std::string_view script,
                                             const ScriptGRPCRequestResponse& resp,
                                             const dialtest::Vars* vars);

// The user's text inside the frame that is compiled.
std::string WrapPostScript(std::string_view script);

// A variable's JSON value as text: a string unchanged, numbers in their
// shortest form (exponent form from 1e+06 and below 1e-04), true/false,
// null as "<nil>", lists as "[a b]", objects as "map[k:v ...]" in key order.
// Text that is not JSON comes back unchanged.
std::string VarValueText(std::string_view json);

}  // namespace qv::dialtest
