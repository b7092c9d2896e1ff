#pragma once
// The multi-step dial test: HTTP steps (each a whole HTTP task definition)
// and wait steps (whole seconds), run in order in one run.
//
// Each attempt of an HTTP step decodes, renders and runs a fresh HTTP task,
// with the variables earlier steps' post-scripts gave (extracted_vars) and
// the multi task's own configuration variables as template functions. A step
// may be retried; a failing step ends the sequence unless it allows failure,
// and the steps after it are recorded but not run. The verdict is that of the
// last HTTP step that ran; the field "steps" records every step.
//
// Values of secure variables, extracted ones included, are used by the steps
// but never shown in results or stored back into the definition. Waits and
// retry pauses block the caller's thread until they pass, the task is stopped
// or the process exits (SetSleep replaces the pause); a stop fails the run
// at the step it reached. A run takes at most kMaxMultiRunTime: a step that
// would begin past it (a wait that would end past it) is not run and fails
// the run.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "absl/time/time.h"
#include "dialtest/post_script.h"
#include "dialtest/task.h"
#include "net/destination_guard.h"

namespace qv::dialtest {

class HTTPTask;

struct MultiStepRetry {
  int64_t Retry = 0;     // "retry": further attempts after the first, 0 to 5
  int64_t Interval = 0;  // "interval": milliseconds between attempts, 0 to 5000
};

struct MultiExtractedVar {
  std::string Name;     // "name": what later steps' templates call it
  std::string Field;    // "field": the post-script variable that supplies it
  bool Secure = false;  // "secure"
  std::string Value;    // "value", omitted when empty; never a secure value
};

// A value of a step's result table; std::monostate is JSON null.
using StepValue = std::variant<std::monostate, int64_t, double, bool, std::string>;
using StepTable = std::map<std::string, StepValue>;

struct MultiStep {
  std::string Type;                              // "type": "http" or "wait"
  std::string Name;                              // "name"
  bool AllowFailure = false;                     // "allow_failure"
  std::optional<MultiStepRetry> Retry;           // "retry", null when absent
  std::string TaskString;                        // "task": an HTTP task's JSON
  int64_t Value = 0;                             // "value": wait seconds, 1 to 180
  std::vector<MultiExtractedVar> ExtractedVars;  // "extracted_vars"

  // Run state, never encoded.
  std::optional<StepTable> result;
  std::optional<ScriptResult> postScriptResult;
};

inline constexpr absl::Duration kMaxMultiRunTime = absl::Minutes(15);

class MultiTask : public TaskChild {
 public:
  std::vector<MultiStep> Steps;  // "steps"

  // Replaces the pause of waits and retry intervals (Task::Pause): true when
  // the whole pause passed, false when the run must stop.
  void SetSleep(std::function<bool(absl::Duration)> sleep) { sleep_ = std::move(sleep); }
  // The clock the run's time limit is measured with.
  void SetClock(std::function<absl::Time()> now) { now_ = std::move(now); }
  // Every HTTP step connects through the guard (HTTPTask::SetDestinationGuard).
  void SetDestinationGuard(std::shared_ptr<const net::DestinationGuard> guard) override {
    guard_ = std::move(guard);
  }

 protected:
  absl::Status check() override;
  std::pair<std::vector<std::string>, bool> checkResult() override { return {{}, false}; }
  std::string class_() override { return "MULTI"; }
  void clear() override;
  absl::StatusOr<std::vector<std::string>> getHostName() override;
  absl::StatusOr<std::string> getRawTask(std::string_view task_json) override;
  Result getResults() override;
  absl::StatusOr<std::string> getVariableValue(const Variable&) override;
  absl::Status init() override { return absl::OkStatus(); }
  std::string metricName() override { return "multi_dial_testing"; }
  absl::Status renderTemplate(const TemplateFuncs&) override { return absl::OkStatus(); }
  absl::Status run() override;
  void setReqError(std::string) override {}
  void stop() override {}

  absl::Status DecodeOwnKeys(const JsonObject& o) override;
  void EncodeOwnKeys(base::JsonWriter& w) const override;
  const Vars* postScriptVars() const override;

 private:
  // One HTTP step with its attempts: the merged results and the step's error.
  absl::Status runHTTPStep(MultiStep* step, StepTable* table);
  // One attempt on a fresh step task; results merge into *table.
  absl::Status runAttempt(MultiStep& step, HTTPTask& t, StepTable* table);
  void gather(MultiStep& step, const ScriptResult& script);
  // Why the step must not begin in a run that began at `start`; "" when it
  // may.
  std::string stopReason(const MultiStep& step, absl::Time start);
  std::string stepsJSON() const;

  std::function<bool(absl::Duration)> sleep_ = [this](absl::Duration d) {
    return task()->Pause(d);
  };
  std::function<absl::Time()> now_ = absl::Now;
  absl::Duration duration_;
  std::string runError_;                          // why the run ended before its last step
  std::vector<MultiExtractedVar> extractedVars_;  // gathered in this run, in order
  int lastStep_ = -1;
  int lastHTTPStep_ = -1;
  std::optional<ScriptResult> postScriptResult_;
  std::shared_ptr<const net::DestinationGuard> guard_;
};

// Registers the "MULTI" kind.
void RegisterMultiKind();

}  // namespace qv::dialtest
