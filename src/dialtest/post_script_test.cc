/*
 * Runs short scripts through postScriptDo, postScriptDoGRPC and runPipeline and compares the
 * verdict, the variables or the failure text with fixed expectations. The HTTP tests share
 * SampleResponse, whose body is handed over separately from the response. Variables come back as
 * JSON texts, so an expected string carries its quotes, while VarValueText gives the plain form.
 * The message JSON, the frame around a script and the printed forms are pinned without running a
 * script.
 */
#include "dialtest/post_script.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::dialtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The two spellings of set-cookie must end up under one canonical name with their order kept, and
// n is a million so that its text form switches to 1e+06.
net::Response SampleResponse() {
  net::Response r;
  r.status_code = 201;
  r.status = "201 Created";
  r.headers = {{"content-type", "application/json"},
               {"Set-Cookie", "a=1"},
               {"set-cookie", "b=2"}};
  r.body = R"({"token":"t-42","n":1000000})";
  return r;
}

TEST(PostScript, EmptyScriptOrNoResponseRunsNothing) {
  net::Response resp = SampleResponse();
  // The second text would not compile, so an OK outcome shows that a missing response ends the
  // call before the script is looked at.
  for (auto [script, r] : {std::pair<std::string, const net::Response*>{"", &resp},
                           {"this is not a script (", nullptr}}) {
    absl::StatusOr<ScriptResult> out = postScriptDo(script, resp.body, r);
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_FALSE(out->Result.IsFailed);
    EXPECT_EQ(out->Result.ErrorMessage, "");
    // No value, rather than an empty map, is how a caller can tell that no script ran.
    EXPECT_FALSE(out->Vars.has_value());
  }
}

TEST(PostScript, VerdictsAndVariables) {
  // 2000 bytes is past kMaxScriptErrorMessage, so the outcome must hold the first 1024 of them and
  // "...", 1027 bytes in all.
  const std::string long_message(2000, 'x');
  struct Case {
    std::string name, script;
    bool failed;
    std::string message;
    Vars vars;  // JSON texts expected among the outcome's variables
  } cases[] = {
      {"nothing set", "x = 1", false, "", {}},
      {"declared failed", R"(result["is_failed"] = true
	result["error_message"] = "token missing")",
       true, "token missing", {}},
      {"long message cut", absl::StrCat(R"(result["is_failed"] = true
	result["error_message"] = ")", long_message, "\""),
       true, absl::StrCat(std::string(1024, 'x'), "..."), {}},
      {"variables from the body", R"(body = load_json(response["body"])
	vars["token"] = body["token"]
	vars["n"] = body["n"])",
       false, "", {{"token", R"("t-42")"}}},
      {"repeated header values in order", R"(vars["cookies"] = response["header"]["Set-Cookie"]
	vars["type"] = response["header"]["Content-Type"][0])",
       false, "", {{"cookies", R"(["a=1","b=2"])"}, {"type", R"("application/json")"}}},
  };
  net::Response resp = SampleResponse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<ScriptResult> out = postScriptDo(c.script, resp.body, &resp);
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_EQ(out->Result.IsFailed, c.failed);
    EXPECT_EQ(out->Result.ErrorMessage, c.message);
    // Even the script that sets no variable has run, so Vars must hold a value in every row.
    ASSERT_TRUE(out->Vars.has_value());
    // A name the script failed to set makes at() throw and so fails the test; variables beyond the
    // listed ones are not looked at.
    for (const auto& [name, json] : c.vars) EXPECT_EQ(out->Vars->at(name), json) << name;
  }
}

TEST(PostScript, StatusCodeAndNumbersComeBackAsFloats) {
  net::Response resp = SampleResponse();
  absl::StatusOr<ScriptResult> out = postScriptDo(R"(vars["code"] = response["status_code"]
	body = load_json(response["body"])
	vars["n"] = body["n"])",
                                                  resp.body, &resp);
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(VarValueText(out->Vars->at("code")), "201");
  EXPECT_EQ(VarValueText(out->Vars->at("n")), "1e+06");
}

// Each row breaks a different step. exit() leaves before the closing add_key lines, so no result
// is stored; the vars row keeps the frame's own empty result, so its failure can come only from
// reading vars.
TEST(PostScript, FailuresNameTheirStep) {
  struct Case {
    std::string name, script, prefix, part;
  } cases[] = {
      {"ends before the closing lines", "exit()", "run pipeline failed: result not found", ""},
      {"result not JSON", R"(result = "not json")",
       "run pipeline failed: unmarshal result failed: ", "invalid character"},
      {"result of the wrong kind", R"(result = {"is_failed": "yes"})",
       "run pipeline failed: unmarshal result failed: ", "is_failed of type bool"},
      {"vars not an object", R"(vars = [1, 2])", "run pipeline failed: unmarshal vars failed: ",
       "cannot unmarshal array"},
      {"syntax error", "x = (", "run pipeline failed: new scripts failed: script, ", ""},
  };
  net::Response resp = SampleResponse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<ScriptResult> out = postScriptDo(c.script, resp.body, &resp);
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(std::string(out.status().message()), StartsWith(c.prefix));
    // An empty part is found in any text, so those rows rest on the prefix alone.
    EXPECT_THAT(std::string(out.status().message()), HasSubstr(c.part));
  }
}

TEST(PostScript, GRPCBodyAbsentOrEmpty) {
  absl::StatusOr<ScriptResult> none = postScriptDoGRPC(R"(vars["seen"] = true)", std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->Vars.has_value());

  for (std::string_view body : {std::string_view(""), std::string_view(R"({"ok":1})")}) {
    absl::StatusOr<ScriptResult> out = postScriptDoGRPC(R"(vars["body"] = response["body"])", body);
    ASSERT_TRUE(out.ok()) << out.status();
    // The variable is a JSON string even when its content looks like an object, so {"ok":1} must
    // come back unchanged and not as map[ok:1].
    EXPECT_EQ(VarValueText(out->Vars->at("body")), body);
  }
}

TEST(PostScript, StartingVariablesAreKeptAndReplaced) {
  Vars start = {{"keep", R"("k")"}, {"swap", "1"}};
  absl::StatusOr<ScriptResult> out =
      runPipeline(R"(vars["swap"] = vars["keep"])", ScriptHTTPRequestResponse{}, &start);
  ASSERT_TRUE(out.ok()) << out.status();
  // Comparing the whole map also shows that nothing beyond the two starting names was added.
  EXPECT_EQ(*out->Vars, (Vars{{"keep", R"("k")"}, {"swap", R"("k")"}}));
}

TEST(PostScript, MessageJSON) {
  ScriptHTTPMessage m;
  m.Response.Header = {{"X-A", {"1", "2"}}};
  m.Response.Body = "<b>";
  m.Response.StatusCode = 200;
  m.Vars = {{"v", "1.5"}};
  absl::StatusOr<std::string> text = m.String();
  ASSERT_TRUE(text.ok());
  // Vars holds JSON texts, so 1.5 must be written as a number without quotes, while the angle
  // brackets of the body come out escaped.
  EXPECT_EQ(*text,
            R"({"response":{"header":{"X-A":["1","2"]},"body":"\u003cb\u003e","status_code":200},)"
            R"("vars":{"v":1.5}})");
  ScriptGRPCMessage g;
  g.Response.Body = "b";
  // Empty variables are still written as {}, since the frame reads content["vars"] and a script
  // sets entries on it.
  EXPECT_EQ(*g.String(), R"({"response":{"body":"b"},"vars":{}})");
}

TEST(PostScript, WrappedText) {
  // The opening lines must define response, vars and result before the user's text, and the
  // add_key lines must follow it to store what it changed.
  EXPECT_EQ(WrapPostScript("x = 1"),
            "\n\tcontent = load_json(_)\n\tresponse = content[\"response\"]\n"
            "\tvars = content[\"vars\"]\n\tresult = {} \n\n\tx = 1\t\n\n"
            "\tadd_key(result, result)\n\tadd_key(vars, vars)\n\t");
}

TEST(VarValueText, PrintedForms) {
  struct Case {
    std::string json, text;
  } cases[] = {
      {R"("abc")", "abc"},
      {"200", "200"},
      {"1000000", "1e+06"},
      {"0.000015", "1.5e-05"},
      {"0.5", "0.5"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"([1,"a",null])", "[1 a <nil>]"},
      {R"({"b":2,"a":[true]})", "map[a:[true] b:2]"},
      {"not json", "not json"},
  };
  for (const Case& c : cases) EXPECT_EQ(VarValueText(c.json), c.text) << c.json;
}

}  // namespace
}  // namespace qv::dialtest
