/*
 * Lets the task flow of the base class be driven without a network. Decoding fills the fields,
 * rendering rewrites the URL and text rules from an unrendered copy, run stores a body or an error
 * text, and getResults judges those two. A test sets the server function before the run and can
 * read the counters afterwards. A server error still counts as a completed run and shows up as a
 * failed result; only a missing server function makes run itself fail.
 */
#pragma once
// A test double of a dial-test kind: it "probes" by asking a function for the
// body a server at its URL would answer, and judges the body with its text
// rules and the body length with its number rules. Its own keys: "url",
// "password" (left out of the raw task), "success_when_logic",
// "body_success" and "value_success".

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/json_writer.h"
#include "dialtest/json_decode.h"
#include "dialtest/task.h"

namespace qv::dialtest::testing {

class FakeTask : public TaskChild {
 public:
  // Own keys.
  std::string URL;
  std::string Password;
  std::string SuccessWhenLogic;
  std::vector<SuccessOption> BodySuccess;
  std::vector<ValueSuccess> ValueSuccesses;

  // Test controls and observations.
  std::string kind = "FAKE";
  // The returned text becomes the body; a returned error becomes reqError.
  std::function<absl::StatusOr<std::string>(const std::string& url)> server;
  // Raised on entry to init, run and renderTemplate, so calls that fail are counted too.
  int inits = 0, runs = 0, renders = 0;

  // Run state.
  std::string body;
  // Set by run or through setReqError. While it is not empty the result cannot be OK.
  std::string reqError;
  // The task before rendering, made on the first render and kept, so later renders start from the
  // templates and not from earlier output.
  std::unique_ptr<FakeTask> raw;

 protected:
  absl::Status check() override {
    if (URL.empty()) return absl::InvalidArgumentError("url should not be empty");
    return absl::OkStatus();
  }

  // Gathers a reason from each failing rule instead of stopping at the first. The flag is true
  // when no reason was found, which includes a task without rules.
  std::pair<std::vector<std::string>, bool> checkResult() override {
    std::vector<std::string> reasons;
    for (const SuccessOption& o : BodySuccess) {
      if (absl::Status s = o.check(body, "response body"); !s.ok()) {
        reasons.emplace_back(s.message());
      }
    }
    for (const ValueSuccess& v : ValueSuccesses) {
      // The number under test is the body's length in bytes, so the body "hello" is checked as 5.
      if (absl::Status s = v.check(static_cast<double>(body.size())); !s.ok()) {
        reasons.emplace_back(s.message());
      }
    }
    return {reasons, reasons.empty()};
  }

  std::string class_() override { return kind; }
  // Drops what the last run left behind but keeps raw and the counters, which must outlast a
  // single run.
  void clear() override {
    body.clear();
    reqError.clear();
  }

  absl::StatusOr<std::vector<std::string>> getHostName() override {
    // The qualifier is needed because this method hides the free function of the same name.
    absl::StatusOr<std::string> h = dialtest::getHostName(URL);
    if (!h.ok()) return h.status();
    return std::vector<std::string>{*h};
  }

  absl::StatusOr<std::string> getRawTask(std::string_view json) override {
    // Decoding into a separate object leaves this task's rendered fields untouched. EncodeOwnKeys
    // writes the password only when it is not empty, so blanking it drops the key.
    FakeTask fresh;
    return RawTaskText(json, fresh,
                       [](TaskChild& t) { static_cast<FakeTask&>(t).Password.clear(); });
  }

  Result getResults() override {
    Result r;
    r.tags["status"] = "FAIL";
    r.tags["name"] = task()->Name;
    r.tags["url"] = URL;
    // Written after the name and URL, so a task tag with one of those keys replaces the built-in
    // value.
    for (const auto& [k, v] : task()->Tags) r.tags[k] = v;
    auto [reasons, ok] = checkResult();
    if (!reqError.empty()) reasons.push_back(reqError);
    // An error text blocks OK on both paths: directly under "or", otherwise through the reason
    // pushed just above.
    if (SuccessWhenLogic == "or" ? ok && reqError.empty() : reasons.empty()) {
      r.tags["status"] = "OK";
      r.fields["success"] = int64_t{1};
    } else {
      r.fields["success"] = int64_t{-1};
      r.fields["fail_reason"] = absl::StrJoin(reasons, ";");
    }
    base::JsonWriter w;
    w.BeginObject().Key("url").String(URL).Key("body").String(body).EndObject();
    r.fields["message"] = task()->MessageText(std::string(w.text()));
    return r;
  }

  absl::StatusOr<std::string> getVariableValue(const Variable& v) override {
    if (v.TaskVarName == "body") return body;
    return absl::NotFoundError("no variable " + v.TaskVarName + " in " + body);
  }

  absl::Status init() override {
    ++inits;
    // renderTemplate rewrites these rules, so this step belongs after it in order to work on the
    // rendered text.
    for (SuccessOption& o : BodySuccess) {
      if (absl::Status s = genReg(o); !s.ok()) return s;
    }
    return absl::OkStatus();
  }

  std::string metricName() override { return "fake_dial_testing"; }

  absl::Status renderTemplate(const TemplateFuncs& fm) override {
    ++renders;
    if (raw == nullptr) {
      raw = std::make_unique<FakeTask>();
      if (absl::Status s = task()->NewRawTask(*raw); !s.ok()) return s;
    }
    absl::StatusOr<std::string> url = task()->GetParsedString(raw->URL, fm);
    if (!url.ok()) return url.status();
    URL = *url;
    // Matches the count of the raw rules so that each can be rendered into the slot with the same
    // index. The number rules are not rendered and keep their decoded values.
    BodySuccess.resize(raw->BodySuccess.size());
    for (size_t i = 0; i < raw->BodySuccess.size(); ++i) {
      if (absl::Status s = task()->renderSuccessOption(raw->BodySuccess[i], BodySuccess[i], fm);
          !s.ok()) {
        return s;
      }
    }
    return absl::OkStatus();
  }

  absl::Status run() override {
    ++runs;
    if (!server) return absl::FailedPreconditionError("no server");
    absl::StatusOr<std::string> b = server(URL);
    if (!b.ok()) {
      reqError = std::string(b.status().message());
      return absl::OkStatus();
    }
    body = *b;
    return absl::OkStatus();
  }

  void setReqError(std::string text) override { reqError = std::move(text); }
  // Nothing to cancel: run calls the server function directly and holds no connection.
  void stop() override {}

  absl::Status DecodeOwnKeys(const JsonObject& o) override {
    // The whole list is evaluated before FirstError looks at it, so each key is read even when an
    // earlier one is bad.
    return FirstError({o.Get("url", &URL), o.Get("password", &Password),
                       o.Get("success_when_logic", &SuccessWhenLogic),
                       o.Get("body_success", &BodySuccess),
                       o.Get("value_success", &ValueSuccesses)});
  }

  // Only the URL is written unconditionally; the other keys are left out while empty.
  void EncodeOwnKeys(base::JsonWriter& w) const override {
    w.Key("url").String(URL);
    if (!Password.empty()) w.Key("password").String(Password);
    if (!SuccessWhenLogic.empty()) w.Key("success_when_logic").String(SuccessWhenLogic);
    if (!BodySuccess.empty()) {
      w.Key("body_success").BeginArray();
      for (const SuccessOption& o : BodySuccess) EncodeSuccessOption(w, o);
      w.EndArray();
    }
    if (!ValueSuccesses.empty()) {
      w.Key("value_success").BeginArray();
      for (const ValueSuccess& v : ValueSuccesses) EncodeValueSuccess(w, v);
      w.EndArray();
    }
  }
};

}  // namespace qv::dialtest::testing
