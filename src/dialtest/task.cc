/*
 * Carries a dial-test task from its JSON definition through checks and rendering to a run and its
 * results. NewTask decodes the child and links it with its Task; Check validates the schedule, the
 * variable names and the child; RenderTemplateAndInit takes in global values and keeps the
 * template functions in fm_, from which Run renders again. GetResults then gathers what the child
 * found. Work that depends on the kind goes through child_, and texts that leave the task are
 * passed through ScrubSecure, which needs the variables' current values and Secure flags to mask
 * them.
 */
#include "dialtest/task.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/agent_clock.h"
#include "gotime/cron.h"
#include "gotext/go_duration.h"
#include "gotime/go_time_layout.h"
#include "base/install_paths.h"
#include "base/json_kind.h"
#include "base/json_writer.h"
#include "base/sem.h"
#include "base/status.h"
#include "base/strview.h"
#include "base/xid.h"
#include "dialtest/json_decode.h"
#include "web/url.h"
#include "re2/re2.h"

namespace qv::dialtest {

namespace {

// Guards the zone in ZoneSlot; hold it for every access, as SetLocalZone and LocalZone do.
std::mutex zone_mu;
absl::TimeZone& ZoneSlot() {
  // Allocated once and not destroyed, so threads still running at process exit can read it. It is
  // UTC until SetLocalZone is called.
  static absl::TimeZone* tz = new absl::TimeZone(absl::UTCTimeZone());
  return *tz;
}

std::string Msg(const absl::Status& s) { return std::string(s.message()); }

// Keeps the cause's code behind the longer text. An OK cause is turned into kUnknown, because an
// absl::Status built with an OK code drops its message and would read as success.
absl::Status Errorf(const absl::Status& cause, std::string_view prefix) {
  return absl::Status(
      cause.code() == absl::StatusCode::kOk ? absl::StatusCode::kUnknown : cause.code(),
      absl::StrCat(base::ToAbsl(prefix), cause.message()));
}

bool IsStop(std::string_view status) {
  return absl::EqualsIgnoreCase(base::ToAbsl(status), "stop");
}

// The time functions read the clock on each call, so every rendering gets
// the time of its own run.
gotext::TemplateFuncs DefaultFuncs(std::function<absl::Time()> now, absl::TimeZone local) {
  gotext::TemplateFuncs f;
  f["timestamp"] = {
      1, [now](std::span<const gotext::TemplateValue> a) -> absl::StatusOr<gotext::TemplateValue> {
        absl::StatusOr<std::string> unit = gotext::TemplateStringArg(a[0]);
        if (!unit.ok()) return unit.status();
        const absl::Time t = now();
        // Stays 0 for a unit other than the four below, so such a template renders 0 instead of
        // failing.
        int64_t v = 0;
        if (*unit == "s") {
          v = absl::ToUnixSeconds(t);
        } else if (*unit == "ms") {
          v = absl::ToUnixMillis(t);
        } else if (*unit == "us") {
          v = absl::ToUnixMicros(t);
        } else if (*unit == "ns") {
          v = absl::ToUnixNanos(t);
        }
        return gotext::TemplateValue::Int(v);
      }};
  f["date"] = {
      1,
      [now, local](std::span<const gotext::TemplateValue> a) -> absl::StatusOr<gotext::TemplateValue> {
        absl::StatusOr<std::string> layout = gotext::TemplateStringArg(a[0]);
        if (!layout.ok()) return layout.status();
        // "iso8601" is local wall time with a literal Z, as task
        // owners' servers have always received it.
        std::string_view l = *layout;
        if (l == "iso8601") {
          l = "2006-01-02T15:04:05Z";
        } else if (l == "rfc3339") {
          l = gotime::kLayoutRFC3339;
        }
        // Apart from the two names above, the argument is itself taken as the layout.
        return gotext::TemplateValue::String(gotime::FormatTimeLayout(now(), l, local));
      }};
  f["urlencode"] = {
      1, [](std::span<const gotext::TemplateValue> a) -> absl::StatusOr<gotext::TemplateValue> {
        absl::StatusOr<std::string> s = gotext::TemplateStringArg(a[0]);
        if (!s.ok()) return s.status();
        return gotext::TemplateValue::String(web::QueryEscape(*s));
      }};
  return f;
}

// Finds the name in the template parser's error for GetParsedString. It depends on that exact
// wording: if the parser's text changed, users would get the raw message back.
const re2::RE2& UndefinedFunction() {
  static const re2::RE2* re = new re2::RE2(R"re(function "(.*)" not defined)re");
  return *re;
}

// Must agree with the keys in DecodeCommonKeys. DecodeFrom creates a Task and reads the common
// keys only if one of these is present, so a definition whose sole common key were left out here
// would lose it.
constexpr std::string_view kCommonKeys[] = {"external_id",
                                            "name",
                                            "access_key",
                                            "post_url",
                                            "status",
                                            "frequency",
                                            "region",
                                            "owner_external_id",
                                            "workspace_language",
                                            "tags_info",
                                            "bx_label",
                                            "schedule_type",
                                            "crontab",
                                            "tags",
                                            "labels",
                                            "update_time",
                                            "config_vars",
                                            "disabled"};

}  // namespace

// RenderTemplateAndInit copies the zone into the date function, so a change reaches a task's
// templates at its next call, whereas Check reads the zone each time.
void SetLocalZone(absl::TimeZone tz) {
  std::lock_guard lock(zone_mu);
  ZoneSlot() = tz;
}

absl::TimeZone LocalZone() {
  std::lock_guard lock(zone_mu);
  return ZoneSlot();
}

absl::StatusOr<std::string> getHostName(std::string_view url) {
  absl::StatusOr<web::URL> u = web::ParseURL(url);
  if (!u.ok()) return Errorf(u.status(), "parse host error: ");
  return u->host;
}

// ---- Task: accessors and checks ----

void Task::AddExtractedVar(ConfigVarPtr v) {
  if (v != nullptr) ExtractedVars.push_back(std::move(v));
}

std::vector<std::string> Task::GetGlobalVars() const {
  std::vector<std::string> ids;
  for (const ConfigVarPtr& v : ConfigVars) {
    if (v != nullptr && v->Type == "global") ids.push_back(v->ID);
  }
  return ids;
}

// Creates the options on first use. SetOption replaces the object, so a reference obtained here
// must not be kept across that call.
Options& Task::GetOption() {
  if (option_ == nullptr) option_ = std::make_unique<Options>();
  return *option_;
}

void Task::SetOption(const Options* options) {
  if (options != nullptr) option_ = std::make_unique<Options>(*options);
}

std::string Task::ID() const {
  if (ExternalID.empty()) return base::XID("dtst_");
  // AK "ak1" and ExternalID "e7" give "ak1_e7".
  return absl::StrCat(AK, "_", ExternalID);
}

std::string Task::Class() { return child_ == nullptr ? "" : child_->class_(); }
std::string Task::MetricName() { return child_ == nullptr ? "" : child_->metricName(); }

std::pair<std::vector<std::string>, bool> Task::CheckResult() {
  if (child_ == nullptr) return {{}, false};
  return child_->checkResult();
}

void Task::Clear() {
  if (child_ != nullptr) child_->clear();
  ExtractedVars.clear();
}

absl::StatusOr<std::vector<std::string>> Task::GetHostName() {
  if (child_ == nullptr) return absl::FailedPreconditionError("invalid task");
  return child_->getHostName();
}

const Vars* Task::GetPostScriptVars() {
  return child_ == nullptr ? nullptr : child_->postScriptVars();
}

absl::StatusOr<std::string> Task::GetVariableValue(const Variable& v) {
  if (child_ == nullptr) return absl::FailedPreconditionError("invalid task");
  absl::StatusOr<std::string> value = child_->getVariableValue(v);
  // Only the error is scrubbed. The value goes back as found, since masking it would put the mask
  // into the variable.
  if (!value.ok()) return absl::Status(value.status().code(), ScrubSecure(Msg(value.status())));
  return value;
}

void Task::Stop() {
  {
    // The flag changes under the lock that Pause waits with, so a stop cannot slip in between its
    // test of the flag and its wait. The lock is released before the child is stopped, so a child
    // that calls Stopped there does not deadlock.
    std::lock_guard lock(stop_mu_);
    stopped_ = true;
  }
  stop_cv_.notify_all();
  if (child_ != nullptr) child_->stop();
}

bool Task::Pause(absl::Duration d) {
  std::unique_lock lock(stop_mu_);
  base::Exit().WaitUntil(lock, stop_cv_, base::Sem::DeadlineAfter(absl::ToChronoNanoseconds(d)),
                         [this] { return stopped_; });
  // True means the pause ran its course and the caller may go on; a stop or the closing of the
  // process gives false.
  return !stopped_ && !base::Exit().IsClosed();
}

bool Task::Stopped() {
  std::lock_guard lock(stop_mu_);
  return stopped_ || base::Exit().IsClosed();
}

absl::Status Task::Check() {
  if (ExternalID.empty()) return absl::InvalidArgumentError("external ID missing");
  // Check changes the task here: an empty type becomes "frequency". Any type other than "crontab"
  // is also judged by its Frequency text.
  if (ScheduleType.empty()) ScheduleType = "frequency";
  if (ScheduleType == "crontab") {
    if (Crontab.empty()) return absl::InvalidArgumentError("crontab missing");
    // The parsed schedule is dropped; this call only proves that the text is valid in the local
    // zone.
    if (absl::StatusOr<gotime::CronSchedule> c = gotime::ParseStandardCron(Crontab, LocalZone());
        !c.ok()) {
      return Errorf(c.status(), "invalid crontab: ");
    }
  } else if (absl::StatusOr<absl::Duration> d = gotext::ParseDuration(Frequency); !d.ok()) {
    return Errorf(d.status(), "invalid frequency: ");
  }
  return CheckTask();
}

// Names are tested first, because each valid one becomes a template function in
// RenderTemplateAndInit. The child's own check comes before Init, so init does not run on a
// definition the child rejects.
absl::Status Task::CheckTask() {
  for (const ConfigVarList* list : {&ConfigVars, &ExtractedVars}) {
    for (const ConfigVarPtr& v : *list) {
      if (v != nullptr && !isValidVariableName(v->Name)) {
        return absl::InvalidArgumentError(absl::StrCat("invalid variable name ", v->Name));
      }
    }
  }
  if (child_ == nullptr) return absl::FailedPreconditionError("invalid task");
  if (absl::Status s = child_->check(); !s.ok()) return s;
  return Init();
}

absl::Status Task::Init() {
  // A status of "stop" in any letter case succeeds before the child is looked at, so such a task
  // is left without initialisation.
  if (IsStop(CurStatus)) return absl::OkStatus();
  GetOption();
  if (child_ == nullptr) return absl::FailedPreconditionError("invalid task");
  return child_->init();
}

// ---- Templates ----

void Task::SetClock(std::function<absl::Time()> now, absl::TimeZone local) {
  // Takes effect at the next RenderTemplateAndInit, which copies both values into the template
  // functions.
  now_ = std::move(now);
  local_ = local;
}

absl::Status Task::RenderTemplateAndInit(const GlobalVars* globals) {
  // A copy is kept, so the caller's map need not outlive the call; null stands for no globals.
  globalVars_ = globals == nullptr ? GlobalVars() : *globals;
  auto fm = std::make_shared<gotext::TemplateFuncs>(
      DefaultFuncs(now_ ? now_ : std::function<absl::Time()>(base::Now),
                   local_.has_value() ? *local_ : LocalZone()));
  // Later entries replace earlier functions of the same name. A custom variable "host" therefore
  // wins over a config variable "host", and a variable named "date" hides the built-in function.
  for (const ConfigVarList* list : {&ConfigVars, &ExtractedVars, &CustomVars}) {
    for (const ConfigVarPtr& v : *list) {
      if (v == nullptr) continue;
      std::string value = v->Value;
      if (v->Type == "global" && !v->ID.empty()) {
        // An ID that is not among the globals leaves the variable with its own value and Secure
        // flag.
        if (auto it = globalVars_.find(v->ID); it != globalVars_.end()) {
          value = it->second.Value;
          v->Secure = it->second.Secure;
        }
      }
      // Written back because ScrubSecure and GetResults read the value from the variable, not from
      // the template function.
      v->Value = value;
      // A name templates cannot call (only custom variables escape the
      // name check) gets no function.
      if (!isValidVariableName(v->Name)) continue;
      (*fm)[v->Name] = {
          0, [value](std::span<const gotext::TemplateValue>) -> absl::StatusOr<gotext::TemplateValue> {
            // The function holds its own copy of the value, so a later change to the variable
            // shows in templates only after another RenderTemplateAndInit.
            return gotext::TemplateValue::String(value);
          }};
    }
  }
  fm_ = std::move(fm);
  // A MULTI task ends here with its functions stored: its child is neither rendered nor
  // initialised by this call, and is rendered in Run.
  if (Class() == "MULTI") return absl::OkStatus();
  if (child_ == nullptr) return absl::FailedPreconditionError("invalid task");
  if (absl::Status s = child_->renderTemplate(fm_); !s.ok()) {
    return absl::Status(s.code(), ScrubSecure(absl::StrCat("render template error: ", Msg(s))));
  }
  // Init follows the rendering so that the child sets itself up from rendered texts and not from
  // template tags.
  absl::Status s = Init();
  if (!s.ok()) return absl::Status(s.code(), ScrubSecure(Msg(s)));
  return s;
}

absl::StatusOr<std::string> Task::GetParsedString(std::string_view text,
                                                  const TemplateFuncs& fm) const {
  if (text.empty()) return std::string();
  absl::StatusOr<gotext::TextTemplate> t = gotext::TextTemplate::Parse("text", text, fm);
  if (!t.ok()) {
    std::string msg = Msg(t.status());
    std::string name;
    // Variables are functions to the template parser, so a missing one is reported as function
    // "token" not defined; this turns it into variable 'token' not defined.
    if (re2::RE2::PartialMatch(msg, UndefinedFunction(), &name)) {
      msg = absl::StrFormat("variable '%s' not defined", name);
    }
    return absl::InvalidArgumentError(absl::StrCat("parse template error: ", msg));
  }
  // No data object is passed, so whatever a template inserts comes from its literals and from the
  // functions in fm.
  absl::StatusOr<std::string> out = t->Execute(nullptr);
  if (!out.ok()) {
    return absl::InvalidArgumentError(absl::StrCat("execute template error: ", Msg(out.status())));
  }
  return out;
}

absl::Status Task::renderSuccessOption(const SuccessOption& raw, SuccessOption& target,
                                       const TemplateFuncs& fm) const {
  // Pairs each field with the prefix of its error, so one loop renders from raw and writes to the
  // same field of target.
  struct Text {
    std::string SuccessOption::*field;
    const char* failure;
  };
  static constexpr Text kTexts[] = {
      {&SuccessOption::Is, "render body is failed: "},
      {&SuccessOption::IsNot, "render body is not failed: "},
      {&SuccessOption::Contains, "render body contains failed: "},
      {&SuccessOption::NotContains, "render body not contains failed: "},
      {&SuccessOption::MatchRegex, "render body match regex failed: "},
      {&SuccessOption::NotMatchRegex, "render body not match regex failed: "},
  };
  // A failure returns at once, with the fields before it already replaced in target. The two
  // expressions are only rendered here: genReg must run on target before check will use them.
  for (const Text& t : kTexts) {
    absl::StatusOr<std::string> out = GetParsedString(raw.*(t.field), fm);
    if (!out.ok()) return Errorf(out.status(), t.failure);
    target.*(t.field) = *std::move(out);
  }
  return absl::OkStatus();
}

// ---- Run and results ----

absl::Status Task::Run() {
  if (child_ == nullptr) return absl::FailedPreconditionError("invalid task");
  // Cleared before anything can fail, so that an early return does not leave variables extracted
  // by the previous run.
  child_->clear();
  ExtractedVars.clear();
  // Null until RenderTemplateAndInit has run; the child then runs with its texts as they are.
  if (fm_ != nullptr) {
    if (absl::Status s = child_->renderTemplate(fm_); !s.ok()) {
      return absl::Status(s.code(), ScrubSecure(absl::StrCat("render template failed: ", Msg(s))));
    }
  }
  // A failing hook counts as the outcome of the run, not as an error of Run: the child is given
  // the text as its request error, its own run is skipped and OK is returned. MULTI tasks do not
  // call the hook.
  if (beforeRun_ && Class() != "MULTI") {
    if (absl::Status s = beforeRun_(*this); !s.ok()) {
      child_->setReqError(ScrubSecure(Msg(s)));
      return absl::OkStatus();
    }
  }
  absl::Status s = child_->run();
  if (!s.ok()) return absl::Status(s.code(), ScrubSecure(Msg(s)));
  return s;
}

Result Task::GetResults() {
  Result r;
  if (child_ == nullptr) return r;
  r = child_->getResults();

  base::JsonWriter w;
  w.BeginArray();
  for (const ConfigVarPtr& v : ConfigVars) {
    if (v == nullptr) continue;
    w.BeginObject().Key("name").String(v->Name);
    // A secure variable is listed by name and flag alone, without its value.
    if (!v->Secure && !v->Value.empty()) w.Key("value").String(v->Value);
    w.Key("secure").Bool(v->Secure).EndObject();
  }
  w.EndArray();
  absl::StatusOr<std::string> vars = w.Finish();
  r.fields["config_vars"] = vars.ok() ? *std::move(vars) : std::string("[]");

  // Built on the first call and reused later. If the child cannot supply it, the text stays empty
  // and the next call tries again.
  if (rawTask_.empty()) {
    if (absl::StatusOr<std::string> raw = child_->getRawTask(taskJSONString_); raw.ok()) {
      rawTask_ = *std::move(raw);
    }
  }
  r.fields["task"] = rawTask_;

  // Done last, so that the config_vars and task fields added above are masked as well. Fields that
  // hold no string are left as they are.
  for (auto& [k, v] : r.tags) v = ScrubSecure(std::move(v));
  for (auto& [k, v] : r.fields) {
    if (auto* s = std::get_if<std::string>(&v)) *s = ScrubSecure(std::move(*s));
  }
  return r;
}

std::string Task::String() {
  if (child_ == nullptr) return "";
  return ScrubSecure(child_->EncodeJSON(true));
}

absl::Status Task::NewRawTask(TaskChild& fresh) const {
  // The stored definition is decoded, so the fresh child gets the texts before rendering, with
  // their template tags.
  if (taskJSONString_.empty()) return absl::InvalidArgumentError("task json string is empty");
  return fresh.DecodeFrom(taskJSONString_);
}

std::string Task::ScrubSecure(std::string text) const {
  std::vector<std::string> secrets;
  for (const ConfigVarList* list : {&ConfigVars, &ExtractedVars, &CustomVars}) {
    for (const ConfigVarPtr& v : *list) {
      if (v == nullptr || !v->Secure || v->Value.empty()) continue;
      secrets.push_back(v->Value);
      // A secret may also occur inside JSON text, where a"b is written a\"b. The escaped form,
      // without its outer quotes, is masked too when it differs from the plain one.
      std::string quoted;
      base::AppendJsonString(&quoted, v->Value);
      quoted = quoted.substr(1, quoted.size() - 2);
      if (quoted != v->Value) secrets.push_back(std::move(quoted));
    }
  }
  if (secrets.empty()) return text;
  // Longer first, so that a secret holding another is masked whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& s : secrets) {
    size_t pos = 0;
    while ((pos = text.find(s, pos)) != std::string::npos) {
      text.replace(pos, s.size(), kSecureMask);
      // Moves past the mask just written; otherwise a secret that occurs within the mask text
      // would be found there again without end.
      pos += kSecureMask.size();
    }
  }
  return text;
}

std::string Task::MessageText(std::string text) const {
  // Masking must precede the cut: a secret cut in half at the limit would no longer match, and its
  // first part would remain. The limit counts bytes.
  text = ScrubSecure(std::move(text));
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  return text;
}

// ---- JSON ----

bool Task::HasCommonKey(const JsonObject& o) {
  for (std::string_view k : kCommonKeys) {
    if (o.Find(k) != nullptr) return true;
  }
  return false;
}

absl::Status Task::DecodeCommonKeys(const JsonObject& o) {
  // The whole list is built before the loop starts, so every key is read even after a bad one, and
  // the first failure in this order is returned.
  for (absl::Status s : {
           o.Get("external_id", &ExternalID),
           o.Get("name", &Name),
           o.Get("access_key", &AK),
           o.Get("post_url", &PostURL),
           o.Get("status", &CurStatus),
           o.Get("frequency", &Frequency),
           o.Get("region", &Region),
           o.Get("owner_external_id", &OwnerExternalID),
           o.Get("workspace_language", &WorkspaceLanguage),
           o.Get("tags_info", &TagsInfo),
           o.Get("bx_label", &BXLabel),
           o.Get("schedule_type", &ScheduleType),
           o.Get("crontab", &Crontab),
           o.Get("tags", &Tags),
           o.Get("labels", &Labels),
           o.Get("update_time", &UpdateTime),
           o.Get("config_vars", &ConfigVars),
           o.Get("disabled", &Disabled),
       }) {
    if (!s.ok()) return s;
  }
  return absl::OkStatus();
}

// The first eight keys and "disabled" are written even when empty or zero; the others appear only
// when set.
void Task::EncodeCommonKeys(base::JsonWriter& w) const {
  auto omit_empty = [&](std::string_view key, const std::string& v) {
    if (!v.empty()) w.Key(key).String(v);
  };
  w.Key("external_id").String(ExternalID);
  w.Key("name").String(Name);
  w.Key("access_key").String(AK);
  w.Key("post_url").String(PostURL);
  w.Key("status").String(CurStatus);
  w.Key("frequency").String(Frequency);
  w.Key("region").String(Region);
  w.Key("owner_external_id").String(OwnerExternalID);
  omit_empty("workspace_language", WorkspaceLanguage);
  omit_empty("tags_info", TagsInfo);
  omit_empty("bx_label", BXLabel);
  omit_empty("schedule_type", ScheduleType);
  omit_empty("crontab", Crontab);
  if (!Tags.empty()) {
    w.Key("tags").SortedObject(Tags,
                               [](base::JsonWriter& jw, const std::string& v) { jw.String(v); });
  }
  if (!Labels.empty()) {
    w.Key("labels").BeginArray();
    for (const std::string& l : Labels) w.String(l);
    w.EndArray();
  }
  if (UpdateTime != 0) w.Key("update_time").Int(UpdateTime);
  if (!ConfigVars.empty()) {
    w.Key("config_vars").BeginArray();
    for (const ConfigVarPtr& v : ConfigVars) {
      if (v == nullptr) {
        // A null entry is kept as null, so the array keeps its length and order.
        w.Null();
      } else {
        EncodeConfigVar(w, *v);
      }
    }
    w.EndArray();
  }
  w.Key("disabled").Uint(Disabled);
}

absl::Status TaskChild::DecodeFrom(std::string_view json) {
  auto fail = [&](const absl::Status& cause) {
    // The echoed definition may carry secure values in the clear; such a
    // text is not repeated.
    const bool secret =
        absl::AsciiStrToLower(base::ToAbsl(json)).find("secure") != std::string::npos;
    return absl::InvalidArgumentError(
        absl::StrCat("json.Unmarshal failed: ", cause.message(), ", task json: ",
                     secret ? "(not shown: the task holds secure variables)" : std::string(json)));
  };
  absl::StatusOr<Json> j = ParseJsonText(json);
  if (!j.ok()) return fail(j.status());
  // A JSON null is accepted and leaves the child unchanged.
  if (j->is_null()) return absl::OkStatus();
  if (!j->is_object()) {
    return fail(absl::InvalidArgumentError(absl::StrFormat(
        "json: cannot unmarshal %s into Go value of type %s", base::JsonKindName(*j), class_())));
  }
  const JsonObject o(*j);
  if (Task::HasCommonKey(o)) {
    // An existing Task is kept and its fields are overwritten by the keys found. If a later key is
    // bad, what was decoded before it stays.
    if (task_ == nullptr) task_ = std::make_unique<Task>();
    if (absl::Status s = task_->DecodeCommonKeys(o); !s.ok()) return fail(s);
  }
  if (absl::Status s = DecodeOwnKeys(o); !s.ok()) return fail(s);
  return absl::OkStatus();
}

std::string TaskChild::EncodeJSON(bool with_task) const {
  base::JsonWriter w;
  w.BeginObject();
  if (with_task && task_ != nullptr) task_->EncodeCommonKeys(w);
  EncodeOwnKeys(w);
  w.EndObject();
  absl::StatusOr<std::string> out = w.Finish();
  // An empty text stands for failure and cannot be mistaken for a result, since even a child
  // without keys encodes as {}. RawTaskText relies on this.
  return out.ok() ? *std::move(out) : std::string();
}

absl::StatusOr<std::string> TaskChild::RawTaskText(std::string_view task_json, TaskChild& fresh,
                                                   const std::function<void(TaskChild&)>& strip) {
  // Works on a separate child, so strip can remove fields without touching the one that runs.
  if (absl::Status s = fresh.DecodeFrom(task_json); !s.ok()) return s;
  if (strip) strip(fresh);
  std::string out = fresh.EncodeJSON(false);
  if (out.empty()) return absl::InternalError("encode raw task failed");
  return out;
}

absl::StatusOr<std::unique_ptr<TaskChild>> NewTask(std::string_view json,
                                                   std::unique_ptr<TaskChild> child) {
  if (child == nullptr) return absl::InvalidArgumentError("invalid task");
  std::string text(json);
  if (!text.empty()) {
    if (absl::Status s = child->DecodeFrom(text); !s.ok()) return s;
  } else {
    // Without a definition the child's own encoding takes its place, so that NewRawTask has a text
    // to decode.
    text = child->EncodeJSON(true);
  }
  // Must come before task_ is dereferenced: DecodeFrom leaves it null when the definition holds no
  // common key.
  child->initTask();
  Task& t = *child->task_;
  t.SetTaskJSONString(text);
  // The Task gets a bare pointer back to the child that owns it; the returned unique_ptr is the
  // owner of both.
  t.SetChild(child.get());
  t.SetIsTemplate(hasTemplateTags(text));
  return child;
}

void AddCertificateExpiry(Fields& fields, int64_t not_after_us, absl::Time now) {
  // Zero or a negative time means no known expiry, and neither field is added.
  if (not_after_us <= 0) return;
  constexpr int64_t kDayUs = int64_t{86400} * 1000 * 1000;
  fields["ssl_cert_not_after"] = not_after_us;
  // Whole days, rounded towards zero: 36 hours left gives 1, 12 hours past expiry gives 0 and 36
  // hours past gives -1.
  fields["ssl_cert_expires_in_days"] = (not_after_us - absl::ToUnixMicros(now)) / kDayUs;
}

}  // namespace qv::dialtest
