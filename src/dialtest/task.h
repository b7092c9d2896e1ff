#pragma once
// The dial-test task contract.
//
// A task is one JSON object: the common keys of Task beside the keys of its
// kind. A caller makes an empty kind record, hands it to NewTask with the JSON
// and then drives it through ITask: its own settings (SetOption, custom
// variables, a before-run hook), Check (scheduled) or CheckTask (one-off),
// RenderTemplateAndInit with the global variables, Run, GetResults and
// GetPostScriptVars. A kind is a TaskChild: it implements the child
// operations, which only Task calls, and the JSON of its own keys; every ITask
// operation is Task's. Running on the schedule and uploading results belong
// to the caller.
//
// Secure variable values never leave a task: GetResults, String and the
// errors of Run and RenderTemplateAndInit have them replaced by "******",
// and kinds build their message texts with Task::MessageText.
//
// A task serves one caller at a time; separate tasks share nothing but
// read-only state and the id generator.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/status.h"
#include "gotext/text_template.h"
#include "dialtest/success.h"
#include "dialtest/vars.h"

namespace qv::base {
class JsonWriter;
}

namespace qv::net {
class DestinationGuard;
}  // namespace qv::net

namespace qv::dialtest {

class JsonObject;  // dialtest/json_decode.h
class Task;
class TaskChild;

// Result messages are cut to this many bytes.
inline constexpr size_t kMaxMessageLength = 102400;
// What a secure value is replaced by wherever it would show.
inline constexpr std::string_view kSecureMask = "******";

using Tags = std::map<std::string, std::string>;
using FieldValue = std::variant<int64_t, double, bool, std::string>;
using Fields = std::map<std::string, FieldValue>;
struct Result {
  Tags tags;
  Fields fields;
};

// "ssl_cert_not_after" (microseconds since the epoch) and
// "ssl_cert_expires_in_days" counted against `now`; nothing when the end date
// is unknown (0).
void AddCertificateExpiry(Fields& fields, int64_t not_after_us, absl::Time now);

// The variables a post-script set: name to the JSON text of the value.
using Vars = std::map<std::string, std::string>;
using TemplateFuncs = std::shared_ptr<const gotext::TemplateFuncs>;
using BeforeRun = std::function<absl::Status(Task&)>;
using Options = std::map<std::string, std::string>;

// The local zone `date` writes in; UTC until the agent's start-up sets it.
void SetLocalZone(absl::TimeZone tz);
absl::TimeZone LocalZone();

// The host of an absolute URL, without port or IPv6 brackets;
// "parse host error: ..." when it does not parse.
absl::StatusOr<std::string> getHostName(std::string_view url);

class ITask {
 public:
  virtual ~ITask() = default;

  virtual std::string AccessKey() = 0;
  virtual void AddExtractedVar(ConfigVarPtr v) = 0;
  virtual absl::Status Check() = 0;
  virtual std::pair<std::vector<std::string>, bool> CheckResult() = 0;
  virtual absl::Status CheckTask() = 0;
  virtual std::string Class() = 0;
  virtual void Clear() = 0;
  virtual std::string GetCrontab() = 0;
  virtual std::string GetBXLabel() = 0;
  virtual std::string GetExternalID() = 0;
  virtual std::string GetFrequency() = 0;
  virtual std::vector<std::string> GetGlobalVars() = 0;
  virtual absl::StatusOr<std::vector<std::string>> GetHostName() = 0;
  virtual bool GetIsTemplate() = 0;
  virtual std::string GetLineData() = 0;
  virtual Options& GetOption() = 0;
  virtual std::string GetOwnerExternalID() = 0;
  // nullptr when the kind has no post-script result.
  virtual const Vars* GetPostScriptVars() = 0;
  virtual Result GetResults() = 0;
  virtual std::string GetScheduleType() = 0;
  virtual std::string GetTaskJSONString() = 0;
  virtual absl::StatusOr<std::string> GetVariableValue(const Variable& v) = 0;
  virtual std::string GetWorkspaceLanguage() = 0;
  virtual std::string ID() = 0;
  virtual std::string MetricName() = 0;
  virtual std::string PostURLStr() = 0;
  virtual std::string RegionName() = 0;
  // nullptr counts as no global variables.
  virtual absl::Status RenderTemplateAndInit(const GlobalVars* globals) = 0;
  virtual absl::Status Run() = 0;
  virtual void SetAk(std::string ak) = 0;
  virtual void SetBeforeRun(BeforeRun hook) = 0;
  virtual void SetChild(TaskChild* child) = 0;
  virtual void SetCustomVars(ConfigVarList vars) = 0;
  virtual void SetDisabled(uint8_t disabled) = 0;
  virtual void SetIsTemplate(bool is_template) = 0;
  // nullptr leaves the options as they are.
  virtual void SetOption(const Options* options) = 0;
  virtual void SetOwnerExternalID(std::string id) = 0;
  virtual void SetRegionID(std::string region) = 0;
  virtual void SetStatus(std::string status) = 0;
  virtual void SetTaskJSONString(std::string json) = 0;
  virtual void SetUpdateTime(int64_t t) = 0;
  virtual std::string Status() = 0;
  virtual void Stop() = 0;
  virtual std::string String() = 0;
  virtual int64_t UpdateTimeUs() = 0;
};

// The common record.
class Task {
 public:
  // Encoded keys, in this order.
  std::string ExternalID;                   // "external_id"
  std::string Name;                         // "name"
  std::string AK;                           // "access_key"
  std::string PostURL;                      // "post_url"
  std::string CurStatus;                    // "status"
  std::string Frequency;                    // "frequency"
  std::string Region;                       // "region"
  std::string OwnerExternalID;              // "owner_external_id"
  std::string WorkspaceLanguage;            // "workspace_language", omitted when empty
  std::string TagsInfo;                     // "tags_info", omitted when empty
  std::string BXLabel;                      // "bx_label", omitted when empty
  std::string ScheduleType;                 // "schedule_type", omitted when empty
  std::string Crontab;                      // "crontab", omitted when empty
  std::map<std::string, std::string> Tags;  // "tags", omitted when empty
  std::vector<std::string> Labels;          // "labels", omitted when empty
  int64_t UpdateTime = 0;                   // "update_time", omitted when zero
  ConfigVarList ConfigVars;                 // "config_vars", omitted when empty
  uint8_t Disabled = 0;                     // "disabled"

  // Never encoded.
  ConfigVarList ExtractedVars;
  ConfigVarList CustomVars;

  // The 45 operations of ITask.
  std::string AccessKey() const { return AK; }
  void AddExtractedVar(ConfigVarPtr v);
  absl::Status Check();
  std::pair<std::vector<std::string>, bool> CheckResult();
  absl::Status CheckTask();
  std::string Class();
  void Clear();
  std::string GetCrontab() const { return Crontab; }
  std::string GetBXLabel() const { return BXLabel.empty() ? TagsInfo : BXLabel; }
  std::string GetExternalID() const { return ExternalID; }
  std::string GetFrequency() const { return Frequency; }
  std::vector<std::string> GetGlobalVars() const;
  absl::StatusOr<std::vector<std::string>> GetHostName();
  bool GetIsTemplate() const { return isTemplate_; }
  std::string GetLineData() const { return ""; }
  Options& GetOption();
  std::string GetOwnerExternalID() const { return OwnerExternalID; }
  const Vars* GetPostScriptVars();
  Result GetResults();
  std::string GetScheduleType() const { return ScheduleType.empty() ? "frequency" : ScheduleType; }
  std::string GetTaskJSONString() const { return taskJSONString_; }
  absl::StatusOr<std::string> GetVariableValue(const Variable& v);
  std::string GetWorkspaceLanguage() const { return WorkspaceLanguage == "en" ? "en" : "zh"; }
  std::string ID() const;
  std::string MetricName();
  std::string PostURLStr() const { return PostURL; }
  std::string RegionName() const { return Region; }
  absl::Status RenderTemplateAndInit(const GlobalVars* globals);
  absl::Status Run();
  void SetAk(std::string ak) { AK = std::move(ak); }
  void SetBeforeRun(BeforeRun hook) { beforeRun_ = std::move(hook); }
  void SetChild(TaskChild* child) { child_ = child; }
  void SetCustomVars(ConfigVarList vars) { CustomVars = std::move(vars); }
  void SetDisabled(uint8_t disabled) { Disabled = disabled; }
  void SetIsTemplate(bool is_template) { isTemplate_ = is_template; }
  void SetOption(const Options* options);
  void SetOwnerExternalID(std::string id) { OwnerExternalID = std::move(id); }
  void SetRegionID(std::string region) { Region = std::move(region); }
  void SetStatus(std::string status) { CurStatus = std::move(status); }
  void SetTaskJSONString(std::string json) { taskJSONString_ = std::move(json); }
  void SetUpdateTime(int64_t t) { UpdateTime = t; }
  std::string Status() const { return CurStatus; }
  // The child's stop, and the end of every pause of this task's runs, now
  // and later (see Pause).
  void Stop();
  std::string String();
  int64_t UpdateTimeUs() const { return UpdateTime; }

  // Beyond ITask.
  absl::Status Init();
  // Waits `d`: true when it all passed, false as soon as the task is stopped
  // or the process exits (at once when either happened before).
  bool Pause(absl::Duration d);
  bool Stopped();
  // Decodes the task JSON into a fresh record of the kind, which the kind
  // keeps as its unrendered copy.
  absl::Status NewRawTask(TaskChild& fresh) const;
  // `text` rendered with the table; "" for "" even without a table.
  absl::StatusOr<std::string> GetParsedString(std::string_view text, const TemplateFuncs& fm) const;
  absl::Status renderSuccessOption(const SuccessOption& raw, SuccessOption& target,
                                   const TemplateFuncs& fm) const;
  // The table RenderTemplateAndInit built; nullptr before.
  const TemplateFuncs& Funcs() const { return fm_; }
  const GlobalVars& GlobalVariables() const { return globalVars_; }
  const BeforeRun& GetBeforeRun() const { return beforeRun_; }
  TaskChild* Child() const { return child_; }

  // The clock and zone of `timestamp` and `date` (the agent clock and
  // LocalZone() by default).
  void SetClock(std::function<absl::Time()> now, absl::TimeZone local);

  // `text` with every secure value of the task's variables (also in its JSON
  // escaped form) replaced by kSecureMask.
  std::string ScrubSecure(std::string text) const;
  // A result message: scrubbed, then cut to kMaxMessageLength bytes.
  std::string MessageText(std::string text) const;

  // The common keys, as members of an object the caller has opened.
  void EncodeCommonKeys(base::JsonWriter& w) const;
  absl::Status DecodeCommonKeys(const JsonObject& o);
  static bool HasCommonKey(const JsonObject& o);

 private:
  std::string taskJSONString_;
  std::string rawTask_;
  TaskChild* child_ = nullptr;
  bool isTemplate_ = false;
  GlobalVars globalVars_;
  std::unique_ptr<Options> option_;
  TemplateFuncs fm_;
  BeforeRun beforeRun_;
  std::function<absl::Time()> now_;
  std::optional<absl::TimeZone> local_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopped_ = false;
};

// A kind: the child operations plus the JSON of its own keys. Its ITask
// operations all go to its Task, which NewTask (initTask) creates.
class TaskChild : public ITask {
 public:
  Task* task() { return task_.get(); }
  const Task* task() const { return task_.get(); }

  // Later runs connect only to addresses the guard allows: every kind
  // resolves through it and connects to an address it checked (redirects and
  // reconnects included), never to a second lookup's answer.
  virtual void SetDestinationGuard(std::shared_ptr<const net::DestinationGuard>) {}

  // Decodes a task JSON text into this record: the common keys into its Task
  // (made when the object holds any), its own keys through DecodeOwnKeys.
  // Errors read "json.Unmarshal failed: <cause>, task json: <text>".
  absl::Status DecodeFrom(std::string_view json);
  // The record's JSON; with_task adds the common keys of its Task first. ""
  // when encoding fails.
  std::string EncodeJSON(bool with_task) const;

  std::string AccessKey() final { return T().AccessKey(); }
  void AddExtractedVar(ConfigVarPtr v) final { T().AddExtractedVar(std::move(v)); }
  absl::Status Check() final { return T().Check(); }
  std::pair<std::vector<std::string>, bool> CheckResult() final { return T().CheckResult(); }
  absl::Status CheckTask() final { return T().CheckTask(); }
  std::string Class() final { return T().Class(); }
  void Clear() final { T().Clear(); }
  std::string GetCrontab() final { return T().GetCrontab(); }
  std::string GetBXLabel() final { return T().GetBXLabel(); }
  std::string GetExternalID() final { return T().GetExternalID(); }
  std::string GetFrequency() final { return T().GetFrequency(); }
  std::vector<std::string> GetGlobalVars() final { return T().GetGlobalVars(); }
  absl::StatusOr<std::vector<std::string>> GetHostName() final { return T().GetHostName(); }
  bool GetIsTemplate() final { return T().GetIsTemplate(); }
  std::string GetLineData() final { return T().GetLineData(); }
  Options& GetOption() final { return T().GetOption(); }
  std::string GetOwnerExternalID() final { return T().GetOwnerExternalID(); }
  const Vars* GetPostScriptVars() final { return T().GetPostScriptVars(); }
  Result GetResults() final { return T().GetResults(); }
  std::string GetScheduleType() final { return T().GetScheduleType(); }
  std::string GetTaskJSONString() final { return T().GetTaskJSONString(); }
  absl::StatusOr<std::string> GetVariableValue(const Variable& v) final {
    return T().GetVariableValue(v);
  }
  std::string GetWorkspaceLanguage() final { return T().GetWorkspaceLanguage(); }
  std::string ID() final { return T().ID(); }
  std::string MetricName() final { return T().MetricName(); }
  std::string PostURLStr() final { return T().PostURLStr(); }
  std::string RegionName() final { return T().RegionName(); }
  absl::Status RenderTemplateAndInit(const GlobalVars* globals) final {
    return T().RenderTemplateAndInit(globals);
  }
  absl::Status Run() final { return T().Run(); }
  void SetAk(std::string ak) final { T().SetAk(std::move(ak)); }
  void SetBeforeRun(BeforeRun hook) final { T().SetBeforeRun(std::move(hook)); }
  void SetChild(TaskChild* child) final { T().SetChild(child); }
  void SetCustomVars(ConfigVarList vars) final { T().SetCustomVars(std::move(vars)); }
  void SetDisabled(uint8_t disabled) final { T().SetDisabled(disabled); }
  void SetIsTemplate(bool is_template) final { T().SetIsTemplate(is_template); }
  void SetOption(const Options* options) final { T().SetOption(options); }
  void SetOwnerExternalID(std::string id) final { T().SetOwnerExternalID(std::move(id)); }
  void SetRegionID(std::string region) final { T().SetRegionID(std::move(region)); }
  void SetStatus(std::string status) final { T().SetStatus(std::move(status)); }
  void SetTaskJSONString(std::string json) final { T().SetTaskJSONString(std::move(json)); }
  void SetUpdateTime(int64_t t) final { T().SetUpdateTime(t); }
  std::string Status() final { return T().Status(); }
  void Stop() final { T().Stop(); }
  std::string String() final { return T().String(); }
  int64_t UpdateTimeUs() final { return T().UpdateTimeUs(); }

 protected:
  friend class Task;
  friend absl::StatusOr<std::unique_ptr<TaskChild>> NewTask(std::string_view json,
                                                            std::unique_ptr<TaskChild> child);

  // The child operations.
  virtual absl::Status check() = 0;
  virtual std::pair<std::vector<std::string>, bool> checkResult() = 0;
  virtual std::string class_() = 0;
  virtual void clear() = 0;
  virtual absl::StatusOr<std::vector<std::string>> getHostName() = 0;
  // The kind's own keys of the task JSON (see RawTaskText).
  virtual absl::StatusOr<std::string> getRawTask(std::string_view task_json) = 0;
  virtual Result getResults() = 0;
  virtual absl::StatusOr<std::string> getVariableValue(const Variable& v) = 0;
  virtual absl::Status init() = 0;
  // Makes the Task when there is none; kinds seldom need more.
  virtual void initTask() {
    if (task_ == nullptr) task_ = std::make_unique<Task>();
  }
  virtual std::string metricName() = 0;
  virtual absl::Status renderTemplate(const TemplateFuncs& fm) = 0;
  virtual absl::Status run() = 0;
  virtual void setReqError(std::string text) = 0;
  virtual void stop() = 0;

  // What a kind adds to the contract: the JSON of its own keys (members of an
  // object the caller has opened, in declaration order), and its last
  // post-script result (the kinds without post-scripts keep the default).
  virtual absl::Status DecodeOwnKeys(const JsonObject& o) = 0;
  virtual void EncodeOwnKeys(base::JsonWriter& w) const = 0;
  virtual const Vars* postScriptVars() const { return nullptr; }

  // For getRawTask: decodes the task JSON into `fresh` (a new record of the
  // kind), lets `strip` blank what the kind leaves out, and encodes its own
  // keys only.
  static absl::StatusOr<std::string> RawTaskText(
      std::string_view task_json, TaskChild& fresh,
      const std::function<void(TaskChild&)>& strip = nullptr);

  // RawTaskText into a fresh `Kind`; a failure reads "unmarshal <kind> task
  // failed: ...".
  template <typename Kind>
  static absl::StatusOr<std::string> KindRawTaskText(
      std::string_view task_json, std::string_view kind,
      const std::function<void(TaskChild&)>& strip = nullptr) {
    Kind fresh;
    absl::StatusOr<std::string> text = RawTaskText(task_json, fresh, strip);
    if (text.ok()) return text;
    return base::Wrap("unmarshal " + std::string(kind) + " task failed", text.status());
  }

  // Makes the kind's unrendered copy from the task JSON when there is none
  // yet; a failure reads "new raw task failed: ..." and keeps none.
  template <typename Kind>
  absl::Status EnsureRawTask(std::unique_ptr<Kind>& raw) const {
    if (raw != nullptr) return absl::OkStatus();
    auto fresh = std::make_unique<Kind>();
    if (absl::Status s = task()->NewRawTask(*fresh); !s.ok()) {
      return base::Wrap("new raw task failed", s);
    }
    raw = std::move(fresh);
    return absl::OkStatus();
  }

  std::unique_ptr<Task> task_;

 private:
  Task& T() {
    initTask();
    if (task_->Child() == nullptr) task_->SetChild(this);
    return *task_;
  }
};

// Decodes the JSON into the child (an empty or partly filled record of the
// wanted kind) and returns it. "invalid task" without a child.
absl::StatusOr<std::unique_ptr<TaskChild>> NewTask(std::string_view json,
                                                   std::unique_ptr<TaskChild> child);

}  // namespace qv::dialtest
