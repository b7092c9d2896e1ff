// The JSON form of the multi-step task's own keys, and its "steps" result.

#include <set>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "base/json_writer.h"
#include "dialtest/http_task.h"
#include "dialtest/json_decode.h"
#include "dialtest/multi_task.h"

namespace qv::dialtest {
namespace multi_json {

absl::Status DecodeRetry(const JsonObject& o, MultiStepRetry* r) {
  // Both Get calls run before FirstError looks at them, so a bad "retry" does not keep "interval"
  // from being decoded; the earlier failure in the list is the one reported.
  return FirstError({o.Get("retry", &r->Retry), o.Get("interval", &r->Interval)});
}

absl::Status DecodeExtracted(const JsonObject& o, MultiExtractedVar* v) {
  return FirstError({o.Get("name", &v->Name), o.Get("field", &v->Field),
                     o.Get("secure", &v->Secure), o.Get("value", &v->Value)});
}

absl::Status DecodeStep(const JsonObject& o, MultiStep* s) {
  return FirstError({o.Get("type", &s->Type), o.Get("name", &s->Name),
                     o.Get("allow_failure", &s->AllowFailure),
                     GetRecord(o, "retry", "MultiStepRetry", &s->Retry, DecodeRetry),
                     o.Get("task", &s->TaskString), o.Get("value", &s->Value),
                     GetObjectList(o, "extracted_vars", "[]*MultiExtractedVar", &s->ExtractedVars,
                                   DecodeExtracted)});
}

// `show_secure` false leaves out the value of a secure variable.
void EncodeExtracted(base::JsonWriter& w, const MultiExtractedVar& v, bool show_secure) {
  w.BeginObject();
  w.Key("name").String(v.Name);
  w.Key("field").String(v.Field);
  w.Key("secure").Bool(v.Secure);
  // The key is missing rather than empty when the value is hidden, while "secure" still tells the
  // reader why.
  if (!v.Value.empty() && (show_secure || !v.Secure)) w.Key("value").String(v.Value);
  w.EndObject();
}

void EncodeStep(base::JsonWriter& w, const MultiStep& s) {
  w.BeginObject();
  w.Key("type").String(s.Type);
  w.Key("name").String(s.Name);
  w.Key("allow_failure").Bool(s.AllowFailure);
  // Always written, as null without a record, unlike task, value and extracted_vars below, which
  // are left out when empty or zero.
  w.Key("retry");
  if (s.Retry) {
    w.BeginObject().Key("retry").Int(s.Retry->Retry).Key("interval").Int(s.Retry->Interval);
    w.EndObject();
  } else {
    w.Null();
  }
  if (!s.TaskString.empty()) w.Key("task").String(s.TaskString);
  if (s.Value != 0) w.Key("value").Int(s.Value);
  if (!s.ExtractedVars.empty()) {
    w.Key("extracted_vars").BeginArray();
    // Passing true keeps a value that came with the definition. gather does not store secure
    // values in the step, so one extracted during a run does not reach this text.
    for (const MultiExtractedVar& v : s.ExtractedVars) EncodeExtracted(w, v, true);
    w.EndArray();
  }
  w.EndObject();
}

void EncodeStepValue(base::JsonWriter& w, const StepValue& v, const Task& task) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<T, double>) {
          w.Double(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(x);
        } else {
          // Text is the one alternative that can carry a secret, such as a message quoting a
          // response, so it is scrubbed on the way out.
          w.String(task.ScrubSecure(x));
        }
      },
      v);
}

}  // namespace multi_json

absl::Status MultiTask::DecodeOwnKeys(const JsonObject& o) {
  // Null elements are dropped, so later steps move up: in [null, A, B] step A has index 0, and
  // last_step counts that way.
  return GetObjectList(o, "steps", "[]*MultiStep", &Steps, multi_json::DecodeStep);
}

void MultiTask::EncodeOwnKeys(base::JsonWriter& w) const {
  w.Key("steps").BeginArray();
  for (const MultiStep& s : Steps) multi_json::EncodeStep(w, s);
  w.EndArray();
}

absl::StatusOr<std::string> MultiTask::getRawTask(std::string_view task_json) {
  MultiTask fresh;
  absl::StatusOr<std::string> raw = RawTaskText(task_json, fresh, [](TaskChild& t) {
    // A step's task is JSON held inside a string, so its secrets must be removed by decoding that
    // string on its own. Text that does not decode stays as it is, as in ShownTask.
    for (MultiStep& s : static_cast<MultiTask&>(t).Steps) {
      if (s.Type != "http" || s.TaskString.empty()) continue;
      if (absl::StatusOr<std::string> shown = HTTPTask::RawWithoutSecrets(s.TaskString);
          shown.ok()) {
        s.TaskString = *std::move(shown);
      }
    }
  });
  if (!raw.ok()) {
    return absl::Status(raw.status().code(),
                        absl::StrCat("unmarshal multi task failed: ", raw.status().message()));
  }
  return raw;
}

std::string MultiTask::stepsJSON() const {
  base::JsonWriter w;
  w.BeginArray();
  for (const MultiStep& s : Steps) {
    // Stands in for a step without a table, which then yields an object holding just
    // extracted_vars.
    static const StepTable kNotReached;
    const StepTable& table = s.result ? *s.result : kNotReached;
    // The set merges extracted_vars into the table's keys in sorted order, for example
    // allow_failure, extracted_vars, task, type. Its views point into the table's own keys, so the
    // table must not change while the set is in use.
    std::set<std::string_view> keys = {"extracted_vars"};
    for (const auto& [k, v] : table) keys.insert(k);
    w.BeginObject();
    for (std::string_view k : keys) {
      w.Key(k);
      if (k == "extracted_vars") {
        w.BeginArray();
        // Passing false hides secure values, since this text goes into the results.
        for (const MultiExtractedVar& v : s.ExtractedVars) multi_json::EncodeExtracted(w, v, false);
        w.EndArray();
      } else {
        // The lookup cannot miss: a key other than extracted_vars came from this same table.
        multi_json::EncodeStepValue(w, table.find(std::string(k))->second, *task());
      }
    }
    w.EndObject();
  }
  w.EndArray();
  absl::StatusOr<std::string> out = w.Finish();
  // If the writer reports an error, the field still holds valid JSON, an empty list.
  return out.ok() ? *std::move(out) : std::string("[]");
}

}  // namespace qv::dialtest
