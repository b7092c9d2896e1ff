/*
 * Runs a script over the reply of an HTTP or gRPC call and reads back a verdict and a set of
 * variables. The reply and the starting variables are written as one JSON message, which becomes a
 * field of a log point. The wrapped script loads it and stores result and vars as fields of the
 * same point, where they are decoded. Both protocols share one Run and differ only in how the
 * message is built. Variables are held as JSON text throughout, and VarValueText gives the printed
 * form of one.
 */
#include "dialtest/post_script.h"

#include <functional>
#include <memory>
#include <utility>

#include "absl/cleanup/cleanup.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "web/cors.h"
#include "base/go_float.h"
#include "gotext/go_fmt.h"
#include "gotext/go_json_reader.h"
#include "base/json_kind.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "base/strview.h"
#include "dialtest/json_decode.h"
#include "point/category.h"
#include "scripthost/plpoint.h"
#include "scripthost/plscript.h"

namespace qv::dialtest {
namespace post_script {
namespace {

// Used both to register the script and to find it again after compiling, so the two must agree.
constexpr std::string_view kScriptName = "script";

// The message as the script reads it: {"response":<response>,"vars":{...}}.
absl::StatusOr<std::string> MessageJSON(const absl::StatusOr<std::string>& response,
                                        const Vars& vars) {
  if (!response.ok()) return response.status();
  base::JsonWriter w;
  w.BeginObject();
  // The response and the values of the variables are already JSON text, so they go in raw. Quoting
  // them would show the script strings where it expects objects.
  w.Key("response").Raw(*response);
  w.Key("vars").SortedObject(vars, [](base::JsonWriter& jw, const std::string& v) { jw.Raw(v); });
  w.EndObject();
  absl::StatusOr<std::string> text = w.Finish();
  if (!text.ok()) return base::Wrap("response marshal failed", text.status());
  return text;
}

absl::StatusOr<std::string> Finished(base::JsonWriter& w) {
  absl::StatusOr<std::string> text = w.Finish();
  if (!text.ok()) return base::Wrap("response marshal failed", text.status());
  return text;
}

// A field value as text: text and bytes as they are, anything else in a
// printed form.
std::string FieldText(const point::PlainValue& v) {
  // Strings and bytes carry the script's JSON unchanged. Other types still yield text, which the
  // decoder then judges: an empty value gives "<nil>", which is not JSON and ends as an error.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, point::Bytes>) {
          return x.data;
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          return base::FormatFloatV(x);
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else {
          return "[...]";
        }
      },
      v.v);
}

// The JSON text decoded as a record: an object, or null for nothing.
absl::StatusOr<std::optional<Json>> DecodeObject(std::string_view text, std::string_view type) {
  // Bad text, or a value such as [1] or 5, is an error; null gives an empty optional, which both
  // callers take as nothing to change.
  absl::StatusOr<Json> j = ParseJsonText(text);
  if (!j.ok()) return j.status();
  if (j->is_null()) return std::optional<Json>();
  if (!j->is_object()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "json: cannot unmarshal %s into Go value of type %s", base::JsonKindName(*j), type));
  }
  return std::optional<Json>(*std::move(j));
}

absl::Status DecodeVerdict(std::string_view text, ScriptHTTPResult* out) {
  absl::StatusOr<std::optional<Json>> j = DecodeObject(text, "dialtest.ScriptHTTPResult");
  if (!j.ok()) return j.status();
  if (!j->has_value()) return absl::OkStatus();
  JsonObject o(**j);
  if (absl::Status s = o.Get("is_failed", &out->IsFailed); !s.ok()) return s;
  return o.Get("error_message", &out->ErrorMessage);
}

// Adds to `out` without clearing it, so a starting variable that the script's text lacks keeps its
// old value, and one with the same name is replaced.
absl::Status DecodeVars(std::string_view text, Vars* out) {
  absl::StatusOr<std::optional<Json>> j = DecodeObject(text, "dialtest.Vars");
  if (!j.ok()) return j.status();
  if (!j->has_value()) return absl::OkStatus();
  // An indent of -1 gives compact text, and a string keeps its quotes. The replace handler
  // substitutes invalid UTF-8, where the default handler would throw.
  for (const auto& [name, value] : (*j)->items()) {
    (*out)[name] = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return absl::OkStatus();
}

// Compiles the framed script, runs it on a point holding the message that
// `message` builds from the variables, and reads the verdict and variables.
absl::StatusOr<ScriptResult> Run(
    std::string_view script, const Vars* start,
    const std::function<absl::StatusOr<std::string>(const Vars&)>& message) {
  scripthost::Scripts set =
      scripthost::NewScripts({{std::string(kScriptName), WrapPostScript(script)}},
                             {scripthost::WithCat(point::Category::kLogging)});
  // Covers every return below, errors included. Being declared after `set`, it runs before `set`
  // is destroyed.
  absl::Cleanup cleanup = [&set] {
    for (const auto& [name, compiled] : set.scripts) compiled->Cleanup();
  };
  // The loop returns on its first entry, so it works as a test for any compile error.
  for (const auto& [name, err] : set.errors) {
    return absl::InvalidArgumentError(
        absl::StrFormat("new scripts failed: %s, %s", name, err.Error()));
  }
  auto it = set.scripts.find(std::string(kScriptName));
  if (it == set.scripts.end()) {
    return absl::NotFoundError(absl::StrFormat("script %s not found", kScriptName));
  }
  ScriptResult out;
  // Set before the message is built, because the script must see the starting values; what it
  // leaves in vars is merged over them afterwards.
  out.Vars = start ? *start : Vars{};
  absl::StatusOr<std::string> text = message(*out.Vars);
  if (!text.ok()) return base::Wrap("message marshal failed", text.status());

  auto pt = scripthost::NewPlPoint(point::Category::kLogging, "test", {},
                                   {{"message", *std::move(text)}}, absl::Now());
  // The script changes the point in place, so the fields read below are what it left there.
  if (absl::Status s = it->second->Run(pt.get()); !s.ok()) return base::Wrap("run failed", s);

  const point::PlainMap& fields = pt->MutableFields();
  // result and vars come from the add_key lines at the end of the wrapper. A point without either
  // one is an error and not an empty verdict.
  auto result = fields.find("result");
  if (result == fields.end()) return absl::NotFoundError("result not found");
  if (absl::Status s = DecodeVerdict(FieldText(result->second), &out.Result); !s.ok()) {
    return base::Wrap("unmarshal result failed", s);
  }
  auto vars = fields.find("vars");
  if (vars == fields.end()) return absl::NotFoundError("vars not found");
  if (absl::Status s = DecodeVars(FieldText(vars->second), &*out.Vars); !s.ok()) {
    return base::Wrap("unmarshal vars failed", s);
  }
  // The cut counts bytes and the dots come on top, so the longest message is
  // kMaxScriptErrorMessage + 3 bytes.
  if (out.Result.ErrorMessage.size() > kMaxScriptErrorMessage) {
    out.Result.ErrorMessage.resize(kMaxScriptErrorMessage);
    out.Result.ErrorMessage += "...";
  }
  return out;
}

// Builds the printed form of a JSON value while the reader walks it.
class PrintedValue final : public gotext::GoJsonHandler {
 public:
  // Moves the value out, so it can be taken once, and only after the whole text has been read.
  gotext::FmtValue Take() { return std::move(done_); }

  void Null() override { Put(gotext::FmtValue::Nil()); }
  void Bool(bool v) override { Put(gotext::FmtValue::Bool(v)); }
  void Number(double v) override { Put(gotext::FmtValue::Float(v)); }
  void String(std::string v) override { Put(gotext::FmtValue::String(std::move(v))); }
  void BeginObject() override { open_.push_back({true, {}, {}, {}}); }
  void Key(std::string key) override { open_.back().key = std::move(key); }
  void EndObject() override {
    // The frame is popped before Put, so the finished object goes to its parent and not into
    // itself.
    Frame f = std::move(open_.back());
    open_.pop_back();
    gotext::FmtValue v;
    v.kind = gotext::FmtValue::Kind::kMap;
    for (auto& [k, e] : f.members) v.map.push_back({k, std::move(e)});
    Put(std::move(v));
  }
  void BeginArray() override { open_.push_back({false, {}, {}, {}}); }
  void EndArray() override {
    Frame f = std::move(open_.back());
    open_.pop_back();
    gotext::FmtValue v;
    v.kind = gotext::FmtValue::Kind::kList;
    v.list = std::move(f.elements);
    Put(std::move(v));
  }

 private:
  // `object` tells which of the two containers is in use. `key` holds the last name read until its
  // value arrives.
  struct Frame {
    bool object;
    std::vector<gotext::FmtValue> elements;
    std::map<std::string, gotext::FmtValue> members;  // key order; a later key wins
    std::string key;
  };

  // Simple values and finished containers all land here. For {"a":[1]}, 1 is added to the array's
  // frame, the array goes under a in the object's frame, and the object, with nothing left open,
  // becomes done_.
  void Put(gotext::FmtValue v) {
    if (open_.empty()) {
      done_ = std::move(v);
    } else if (open_.back().object) {
      open_.back().members[open_.back().key] = std::move(v);
    } else {
      open_.back().elements.push_back(std::move(v));
    }
  }

  // Containers begun but not yet ended, outermost first.
  std::vector<Frame> open_;
  gotext::FmtValue done_;
};

}  // namespace
}  // namespace post_script

absl::StatusOr<std::string> ScriptHTTPRequestResponse::String() const {
  base::JsonWriter w;
  w.BeginObject();
  // A header is written as an array even when it has one value, so scripts read repeated and
  // single headers the same way.
  w.Key("header").SortedObject(Header,
                               [](base::JsonWriter& jw, const std::vector<std::string>& vs) {
                                 jw.BeginArray();
                                 for (const std::string& v : vs) jw.String(v);
                                 jw.EndArray();
                               });
  w.Key("body").String(Body);
  w.Key("status_code").Int(StatusCode);
  w.EndObject();
  return post_script::Finished(w);
}

absl::StatusOr<std::string> ScriptGRPCRequestResponse::String() const {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("body").String(Body);
  w.EndObject();
  return post_script::Finished(w);
}

absl::StatusOr<std::string> ScriptHTTPMessage::String() const {
  return post_script::MessageJSON(Response.String(), Vars);
}

absl::StatusOr<std::string> ScriptGRPCMessage::String() const {
  return post_script::MessageJSON(Response.String(), Vars);
}

// The lines before the script load the message from `_` into response, vars and an empty result;
// the lines after it put result and vars on the point. Run looks for those two names, so a change
// here needs one there. A script gives its verdict by setting is_failed and error_message in
// result. The line break after the script keeps its last line apart from the add_key calls.
std::string WrapPostScript(std::string_view script) {
  return absl::StrCat(
      "\n"
      "\tcontent = load_json(_)\n"
      "\tresponse = content[\"response\"]\n"
      "\tvars = content[\"vars\"]\n"
      "\tresult = {} \n"
      "\n"
      "\t",
      base::ToAbsl(script),
      "\t\n"
      "\n"
      "\tadd_key(result, result)\n"
      "\tadd_key(vars, vars)\n"
      "\t");
}

absl::StatusOr<ScriptResult> runPipeline(std::string_view script,
                                         const ScriptHTTPRequestResponse& resp, const Vars* vars) {
  // Run calls the lambda only before it returns, so holding `resp` by reference is enough.
  return post_script::Run(script, vars, [&resp](const Vars& v) {
    ScriptHTTPMessage m{resp, v};
    return m.String();
  });
}

absl::StatusOr<ScriptResult> runPipelineGRPC(std::string_view script,
                                             const ScriptGRPCRequestResponse& resp,
                                             const Vars* vars) {
  return post_script::Run(script, vars, [&resp](const Vars& v) {
    ScriptGRPCMessage m{resp, v};
    return m.String();
  });
}

absl::StatusOr<ScriptResult> postScriptDo(std::string_view script, std::string_view body,
                                          const net::Response* resp) {
  // With no script or no response there is nothing to judge, so the result is a default one and
  // not an error.
  if (script.empty() || resp == nullptr) return ScriptResult{};
  ScriptHTTPRequestResponse r;
  for (const auto& [name, value] : resp->headers) {
    // Names are made canonical first, so content-type and Content-Type gather under one key, their
    // values in the order of the response's headers.
    r.Header[web::CanonicalHeaderKey(name)].push_back(value);
  }
  r.Body = std::string(body);
  r.StatusCode = resp->status_code;
  absl::StatusOr<ScriptResult> out = runPipeline(script, r, nullptr);
  if (!out.ok()) return base::Wrap("run pipeline failed", out.status());
  return out;
}

absl::StatusOr<ScriptResult> postScriptDoGRPC(std::string_view script,
                                              std::optional<std::string_view> body) {
  // Only a missing body skips the script; an empty one still runs it.
  if (script.empty() || !body) return ScriptResult{};
  absl::StatusOr<ScriptResult> out =
      runPipelineGRPC(script, ScriptGRPCRequestResponse{std::string(*body)}, nullptr);
  if (!out.ok()) return base::Wrap("run pipeline failed", out.status());
  return out;
}

// Text that cannot be read as JSON comes back as it is. A JSON string loses its quotes and
// escapes, so "yes" gives yes. Other values take the %v form: numbers are read as floating point,
// so 1000000 gives 1e+06.
std::string VarValueText(std::string_view json) {
  post_script::PrintedValue printed;
  if (!gotext::ReadGoJson(json, &printed).ok()) return std::string(json);
  gotext::FmtValue v = printed.Take();
  if (v.kind == gotext::FmtValue::Kind::kString) return v.s;
  return gotext::GoSprintf("%v", {v});
}

}  // namespace qv::dialtest
