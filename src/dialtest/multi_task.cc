/*
 * Runs a list of HTTP and wait steps in order and folds them into one result. run gives each step
 * it reaches a table, runHTTPStep repeats attempts until one ends with status OK, and runAttempt
 * drives a fresh HTTP task whose tags and fields land in that table. gather passes script
 * variables through extractedVars_ to the tasks of later steps. getResults reads the state run
 * leaves behind, so it belongs after run; clear resets that state for another run.
 */
#include "dialtest/multi_task.h"

#include <memory>
#include <utility>

#include "absl/strings/str_cat.h"
#include "gotext/go_duration.h"
#include "base/strview.h"
#include "dialtest/http_task.h"
#include "dialtest/kinds.h"

namespace qv::dialtest {
namespace multi_run {

constexpr std::string_view kStopped = "multi-step run stopped";

// Keeps the cause's code, so callers can still branch on it; payloads are not carried over.
absl::Status Wrapped(std::string_view prefix, const absl::Status& cause) {
  return absl::Status(cause.code(), absl::StrCat(base::ToAbsl(prefix), cause.message()));
}

absl::StatusOr<std::unique_ptr<HTTPTask>> NewHTTPStep(const std::string& text) {
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(text, std::make_unique<HTTPTask>());
  if (!t.ok()) return Wrapped("new task failed: ", t.status());
  // The cast relies on NewTask handing back the HTTPTask it was given.
  return std::unique_ptr<HTTPTask>(static_cast<HTTPTask*>(t->release()));
}

// The step's definition as results show it: without the secrets the HTTP
// task leaves out; a text that does not decode as it is.
std::string ShownTask(const std::string& text) {
  if (text.empty()) return text;
  absl::StatusOr<std::string> raw = HTTPTask::RawWithoutSecrets(text);
  return raw.ok() ? *std::move(raw) : text;
}

StepValue FromField(const FieldValue& v) {
  return std::visit([](const auto& x) -> StepValue { return x; }, v);
}

// nullptr both for a missing key and for a value that is not text, so callers need no type check
// of their own.
const std::string* TextOf(const StepTable& t, const std::string& key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : std::get_if<std::string>(&it->second);
}

bool StatusOK(const StepTable& t) {
  const std::string* s = TextOf(t, "status");
  return s != nullptr && *s == "OK";
}

}  // namespace multi_run

absl::Status MultiTask::check() {
  using multi_run::Wrapped;
  for (MultiStep& s : Steps) {
    if (s.Retry) {
      if (s.Retry->Retry < 0 || s.Retry->Retry > 5) {
        return absl::InvalidArgumentError("retry should be in 0 ~ 5");
      }
      if (s.Retry->Interval < 0 || s.Retry->Interval > 5000) {
        return absl::InvalidArgumentError("retry interval should be in 0 ~ 5000");
      }
    }
    if (s.Type == "http") {
      if (s.TaskString.empty())
        return absl::InvalidArgumentError("http step task should not be empty");
      // A throwaway task: decoding and checking it here reports a bad step definition before a run
      // starts. run decodes the text again for its attempts.
      absl::StatusOr<std::unique_ptr<HTTPTask>> t = multi_run::NewHTTPStep(s.TaskString);
      if (!t.ok()) return t.status();
      if (absl::Status c = (*t)->CheckTask(); !c.ok()) return Wrapped("check task failed: ", c);
      for (const MultiExtractedVar& v : s.ExtractedVars) {
        if (!isValidVariableName(v.Name)) {
          return absl::InvalidArgumentError(absl::StrCat("invalid variable name ", v.Name));
        }
      }
    } else if (s.Type == "wait") {
      if (s.Value < 1 || s.Value > 180) {
        return absl::InvalidArgumentError("wait step value should be in 1 ~ 180");
      }
    } else {
      return absl::InvalidArgumentError("step type should be wait or http");
    }
  }
  return absl::OkStatus();
}

void MultiTask::clear() {
  duration_ = absl::ZeroDuration();
  runError_.clear();
  extractedVars_.clear();
  lastStep_ = lastHTTPStep_ = -1;
  for (MultiStep& s : Steps) {
    s.result.reset();
    s.postScriptResult.reset();
  }
  postScriptResult_.reset();
}

absl::StatusOr<std::vector<std::string>> MultiTask::getHostName() {
  std::vector<std::string> hosts;
  for (const MultiStep& s : Steps) {
    if (s.Type != "http") continue;
    absl::StatusOr<std::unique_ptr<HTTPTask>> t = multi_run::NewHTTPStep(s.TaskString);
    if (!t.ok()) return t.status();
    absl::StatusOr<std::vector<std::string>> h = (*t)->GetHostName();
    if (!h.ok()) return multi_run::Wrapped("get host name failed: ", h.status());
    hosts.insert(hosts.end(), h->begin(), h->end());
  }
  return hosts;
}

absl::StatusOr<std::string> MultiTask::getVariableValue(const Variable&) {
  return absl::UnimplementedError("not support");
}

const Vars* MultiTask::postScriptVars() const {
  return postScriptResult_ && postScriptResult_->Vars ? &*postScriptResult_->Vars : nullptr;
}

// The limit looks ahead for waits: 14 minutes into the run a 90 second wait would end at 15:30 and
// is refused, while a 60 second one ends exactly at the limit and may begin. An HTTP step counts
// as zero length, so it is judged by its start alone and may finish past the limit.
std::string MultiTask::stopReason(const MultiStep& step, absl::Time start) {
  if (task()->Stopped()) return std::string(multi_run::kStopped);
  const absl::Duration wait =
      step.Type == "wait" ? absl::Seconds(step.Value) : absl::ZeroDuration();
  if (now_() - start + wait > kMaxMultiRunTime) {
    return absl::StrCat("multi-step run would take longer than ",
                        gotext::DurationString(kMaxMultiRunTime));
  }
  return "";
}

absl::Status MultiTask::run() {
  if (Steps.empty()) return absl::FailedPreconditionError("no steps found");
  const absl::Time start = now_();
  bool failed = false;
  int lastStep = -1, lastHTTPStep = -1;
  for (size_t i = 0; i < Steps.size(); ++i) {
    MultiStep& step = Steps[i];
    StepTable& table = step.result.emplace();
    table["type"] = step.Type;
    table["allow_failure"] = step.AllowFailure;
    table["task"] = multi_run::ShownTask(step.TaskString);
    // Once failed is set, the loop still visits the remaining steps to fill their tables; the
    // first reason stays in runError_ because it is not asked for again.
    if (!failed) {
      if (std::string why = stopReason(step, start); !why.empty()) {
        table["fail_reason"] = runError_ = std::move(why);
        failed = true;
      }
    }
    if (!failed) {
      table["task_start_time"] = absl::ToUnixMillis(absl::Now());
      // Set after stopReason agreed, so a refused step does not count. With steps 0 to 2, a stop
      // noticed before step 1 leaves 0 here, while a stop during the wait of step 1 leaves 1.
      lastStep = static_cast<int>(i);
    }
    if (step.Type == "wait") {
      table["value"] = step.Value;
      if (!failed && !sleep_(absl::Seconds(step.Value))) {
        table["fail_reason"] = runError_ = multi_run::kStopped;
        failed = true;
      }
    } else if (step.Type == "http" && failed) {
      // A skipped step is decoded for display but not rendered, so its url shows template text as
      // written. If decoding fails, the three keys are left out.
      if (absl::StatusOr<std::unique_ptr<HTTPTask>> t = multi_run::NewHTTPStep(step.TaskString);
          t.ok()) {
        table["name"] = (*t)->task()->Name;
        table["method"] = (*t)->Method;
        table["url"] = (*t)->URL;
      }
    } else if (step.Type == "http") {
      StepTable got;
      absl::Status s = runHTTPStep(&step, &got);
      for (auto& [k, v] : got) table[k] = std::move(v);
      if (!s.ok()) {
        // Written after the merge, so it replaces the fail_reason the attempt itself reported.
        // runError_ stays empty here: the verdict of an HTTP failure comes from this table in
        // getResults.
        table["fail_reason"] = absl::StrCat("run task failed: ", s.message());
        if (!step.AllowFailure) failed = true;
      }
      lastHTTPStep = static_cast<int>(i);
      // The multi task offers script variables through postScriptVars when its final step is an
      // HTTP step that ran; after a trailing wait there are none.
      if (i + 1 == Steps.size()) postScriptResult_ = step.postScriptResult;
    } else {
      return absl::InvalidArgumentError("step type should be wait or http");
    }
  }
  duration_ = absl::Now() - start;
  lastStep_ = lastStep;
  lastHTTPStep_ = lastHTTPStep;
  return absl::OkStatus();
}

absl::Status MultiTask::runHTTPStep(MultiStep* step, StepTable* table) {
  if (step == nullptr) return absl::InvalidArgumentError("step should not be nil");
  // Retry counts the attempts after the first: 2 gives three attempts, while 0 or no retry record
  // gives one.
  const int attempts = step->Retry && step->Retry->Retry > 0 ? step->Retry->Retry + 1 : 1;
  absl::Status last;
  for (int i = 0; i < attempts; ++i) {
    // The pause precedes each attempt but the first. Reading step->Retry is valid because i passes
    // 0 only when the record exists.
    if (i > 0 && !sleep_(absl::Milliseconds(step->Retry->Interval))) {
      return absl::CancelledError(base::ToAbsl(multi_run::kStopped));
    }
    absl::StatusOr<std::unique_ptr<HTTPTask>> made = multi_run::NewHTTPStep(step->TaskString);
    if (!made.ok()) return made.status();
    last = runAttempt(*step, **made, table);
    if (last.ok() && multi_run::StatusOK(*table)) return absl::OkStatus();
  }
  // An attempt can run without error and still report a status other than OK, for instance when a
  // check on the response failed. That becomes an error here, so run sees one kind of failure and
  // AllowFailure covers both.
  if (last.ok() && !table->empty() && !multi_run::StatusOK(*table)) {
    const std::string* reason = multi_run::TextOf(*table, "fail_reason");
    return absl::UnknownError(
        absl::StrCat("run HTTP step task failed: ", reason ? *reason : std::string()));
  }
  return last;
}

absl::Status MultiTask::runAttempt(MultiStep& step, HTTPTask& t, StepTable* table) {
  using multi_run::Wrapped;
  // Hook, options, guard and variables must be in place before RenderTemplateAndInit, which builds
  // the request from them.
  if (const BeforeRun& hook = task()->GetBeforeRun()) t.SetBeforeRun(hook);
  t.SetOption(&task()->GetOption());
  if (guard_ != nullptr) t.SetDestinationGuard(guard_);
  for (const MultiExtractedVar& v : extractedVars_) {
    auto var = std::make_shared<ConfigVar>();
    var->Name = v.Name;
    var->Value = v.Value;
    var->Secure = v.Secure;
    t.AddExtractedVar(std::move(var));
  }
  t.SetCustomVars(task()->ConfigVars);
  const GlobalVars none;
  if (absl::Status s = t.RenderTemplateAndInit(&none); !s.ok()) {
    t.Stop();
    return Wrapped("init http step task failed: ", s);
  }
  absl::Status ran = t.Run();
  if (!ran.ok()) {
    ran = Wrapped("run http step task failed: ", ran);
  } else {
    Result r = t.GetResults();
    for (auto& [k, v] : r.tags) (*table)[k] = std::move(v);
    for (auto& [k, v] : r.fields) (*table)[k] = multi_run::FromField(v);
  }
  // Also done when Run failed, so variables from a script that did run are still passed on. It
  // must come before Stop, while the task's results are being read.
  if (t.PostScriptResult()) {
    step.postScriptResult = t.PostScriptResult();
    gather(step, *t.PostScriptResult());
  }
  t.Stop();
  return ran;
}

// Hands the step's extracted variables on to later steps.
void MultiTask::gather(MultiStep& step, const ScriptResult& script) {
  for (MultiExtractedVar& v : step.ExtractedVars) {
    std::string text;
    bool found = false;
    if (script.Vars) {
      // A variable whose text is "null" counts as missing.
      if (auto it = script.Vars->find(v.Field); it != script.Vars->end() && it->second != "null") {
        text = VarValueText(it->second);
        found = true;
      }
    }
    if (found && !v.Secure) v.Value = text;
    // Pushed even when nothing was found, with empty text, so later templates still know the name.
    // A secure value travels in this list but is kept out of v.Value, which is part of the
    // definition and of the shown steps.
    extractedVars_.push_back({v.Name, v.Field, v.Secure, text});
    // Empty text is not registered, as there is nothing in it to scrub.
    if (v.Secure && !text.empty()) {
      // The multi task's results are scrubbed of it like of its own secrets.
      auto var = std::make_shared<ConfigVar>();
      var->Name = v.Name;
      var->Value = text;
      var->Secure = true;
      task()->AddExtractedVar(std::move(var));
    }
  }
}

Result MultiTask::getResults() {
  Result r;
  // Starts as a failure, so a run in which no HTTP step ran reports FAIL unless something below
  // says otherwise.
  r.fields["success"] = int64_t{-1};
  // Whole microseconds, rounded toward zero: 1,234,567 ns gives 1234.
  r.fields["response_time"] = absl::ToInt64Nanoseconds(duration_) / 1000;
  r.fields["last_step"] = int64_t{lastStep_};
  r.tags["status"] = "FAIL";
  r.tags["name"] = task()->Name;
  for (const auto& [k, v] : task()->Tags) r.tags[k] = v;
  // Just the last HTTP step that ran decides. If step 0 fails with AllowFailure and step 1 ends
  // OK, the task is OK with success 1; the earlier failure shows in "steps" alone.
  if (lastHTTPStep_ >= 0 && Steps[lastHTTPStep_].result) {
    const StepTable& t = *Steps[lastHTTPStep_].result;
    if (multi_run::StatusOK(t)) {
      r.tags["status"] = "OK";
      r.fields["success"] = int64_t{1};
    } else if (const std::string* reason = multi_run::TextOf(t, "fail_reason")) {
      r.fields["fail_reason"] = *reason;
    }
    if (const std::string* message = multi_run::TextOf(t, "message")) {
      r.fields["message"] = *message;
    }
  }
  // Comes last because it overrides the step's verdict: an HTTP step that ended OK followed by an
  // interrupted wait is still a FAIL, with the stop as its reason.
  if (!runError_.empty()) {
    r.tags["status"] = "FAIL";
    r.fields["success"] = int64_t{-1};
    r.fields["fail_reason"] = runError_;
  }
  r.fields["steps"] = stepsJSON();
  return r;
}

void RegisterMultiKind() {
  RegisterKind("MULTI", [] { return std::make_unique<MultiTask>(); });
}

}  // namespace qv::dialtest
