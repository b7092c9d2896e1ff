/*
 * Runs a task made of wait and HTTP steps through checks, retries, failures, variables, secrets,
 * stops and time limits. Small builders nest JSON text: StepTask makes the inner task, HTTPStep
 * quotes it into a step, MultiJSON joins the steps and NewMulti decodes the whole. RunMulti then
 * takes the task through check, render and run, in that order, before reading its results. Pauses
 * go to a recording function instead of really sleeping, except in the test that stops a wait from
 * another thread.
 */
#include "dialtest/multi_task.h"

#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/json_writer.h"
#include "dialtest/json_decode.h"
#include "dialtest/kinds.h"
#include "dialtest/testing/run_task.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"

namespace qv::dialtest {
namespace {

using net::testing::ScriptedReply;
using net::testing::StandInServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ResultField;
using ::testing::StartsWith;

// Makes `text` a JSON string literal, quotes included. A step holds its task as a string that
// itself contains JSON, so the inner text must be escaped once before it is embedded.
std::string Quoted(std::string_view text) {
  std::string out;
  base::AppendJsonString(&out, text);
  return out;
}

// An HTTP step's task text: GET `url`, passing on status 200, with an
// optional post-script.
std::string StepTask(const std::string& url, const std::string& post_script = "") {
  // `url` is pasted in unescaped, so it must hold nothing JSON would need escaped. Template marks
  // such as {{g}} pass through as they are.
  std::string out = absl::StrCat(R"({"name":"step","url":")", url,
                                 R"(","success_when":[{"status_code":[{"is":"200"}]}])");
  if (!post_script.empty()) absl::StrAppend(&out, R"(,"post_script":)", Quoted(post_script));
  return out + "}";
}

// `rest` is raw JSON members without a leading comma, such as "retry":{"retry":2}. The comma is
// added only when something follows, since a trailing one would be invalid JSON.
std::string HTTPStep(const std::string& task, const std::string& rest = "") {
  return absl::StrCat(R"({"type":"http","name":"h","task":)", Quoted(task), rest.empty() ? "" : ",",
                      rest, "}");
}

std::string WaitStep(int seconds) {
  return absl::StrCat(R"({"type":"wait","name":"w","value":)", seconds, "}");
}

// `rest` adds members of the task itself, ahead of the steps, and comes without a comma as in
// HTTPStep. An empty list gives "steps":[].
std::string MultiJSON(const std::vector<std::string>& steps, const std::string& rest = "") {
  return absl::StrCat(R"({"external_id":"m1","name":"flow","status":"OK",)", rest,
                      rest.empty() ? "" : ",", R"("steps":[)", absl::StrJoin(steps, ","), "]}");
}

// The sleep function set by NewMulti keeps a pointer to this struct, so its address must not
// change while the task can still run. That is why it is handed around in a unique_ptr.
struct Multi {
  std::unique_ptr<MultiTask> task;
  // Pauses asked for, in order: wait steps and the gaps between retries alike.
  std::vector<absl::Duration> sleeps;
};

// Returns null after recording a failure when the JSON does not decode, so callers assert on the
// pointer first. Bad steps do not stop the decoding; they are left for CheckTask.
std::unique_ptr<Multi> NewMulti(const std::string& json) {
  auto m = std::make_unique<Multi>();
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(json, std::make_unique<MultiTask>());
  EXPECT_TRUE(t.ok()) << t.status();
  if (!t.ok()) return nullptr;
  // The downcast relies on NewTask returning the MultiTask it was given; release() moves the
  // ownership over.
  m->task.reset(static_cast<MultiTask*>(t->release()));
  // True means the pause ran its full length, false would report a stop. Nothing really waits, so
  // long steps cost no time.
  m->task->SetSleep([p = m.get()](absl::Duration d) {
    p->sleeps.push_back(d);
    return true;
  });
  return m;
}

// A failing step still leaves Run with an OK status and shows up as FAIL in the result's tags. An
// error status from Run, as for a task without steps, is a different outcome and fails the test
// here.
Result RunMulti(Multi& m, const GlobalVars* globals = nullptr) {
  absl::Status s = m.task->CheckTask();
  EXPECT_TRUE(s.ok()) << s;
  s = m.task->RenderTemplateAndInit(globals);
  EXPECT_TRUE(s.ok()) << s;
  s = m.task->Run();
  EXPECT_TRUE(s.ok()) << s;
  return m.task->GetResults();
}

// The steps field is JSON text inside a result field, so it has to be parsed before its members
// can be looked at.
Json Steps(const Result& r) {
  absl::StatusOr<Json> j = ParseJsonText(ResultField<std::string>(r, "steps"));
  EXPECT_TRUE(j.ok()) << j.status();
  return j.ok() ? *j : Json::array();
}

TEST(MultiTask, CheckRefusesBadSteps) {
  const std::string ok = StepTask("http://127.0.0.1:1/");
  // Retry counts 6 and -1 and waits 0 and 181 each lie one outside their range. The interval case
  // inserts its member at index 1, just past the opening brace, which shows that the retry limits
  // bind wait steps too. "HTTP" in capitals is refused, so the type must match exactly.
  struct CheckCase {
    std::string step, error;
  } cases[] = {
      {HTTPStep(ok, R"("retry":{"retry":6})"), "retry should be in 0 ~ 5"},
      {HTTPStep(ok, R"("retry":{"retry":-1})"), "retry should be in 0 ~ 5"},
      {WaitStep(3).insert(1, R"("retry":{"interval":5001},)"),
       "retry interval should be in 0 ~ 5000"},
      {WaitStep(0), "wait step value should be in 1 ~ 180"},
      {WaitStep(181), "wait step value should be in 1 ~ 180"},
      {R"({"type":"HTTP","task":"{}"})", "step type should be wait or http"},
      {R"({"type":"http"})", "http step task should not be empty"},
      {R"({"type":"http","task":"{not json"})", "new task failed: json.Unmarshal failed: "},
      {HTTPStep(R"({"url":"http://h/"})"), "check task failed: no any check rule"},
      {HTTPStep(ok, R"("extracted_vars":[{"name":"1x","field":"f"}])"), "invalid variable name 1x"},
  };
  for (const CheckCase& c : cases) {
    // The step under test comes second, behind a valid one, so the check must look past the first
    // step.
    auto m = NewMulti(MultiJSON({WaitStep(1), c.step}));
    ASSERT_NE(m, nullptr);
    // Matching only the start leaves room for the decoder's own words after "json.Unmarshal
    // failed: ".
    EXPECT_THAT(std::string(m->task->CheckTask().message()), StartsWith(c.error)) << c.step;
  }
}

// An empty list is an error of Run itself and not a FAIL verdict, so Run is called directly;
// RunMulti would expect an OK status.
TEST(MultiTask, NoStepsPassesTheCheckButNotTheRun) {
  auto m = NewMulti(MultiJSON({}));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->task->CheckTask().ok());
  EXPECT_EQ(m->task->Run().message(), "no steps found");
  EXPECT_EQ(m->task->Class(), "MULTI");
  EXPECT_EQ(m->task->MetricName(), "multi_dial_testing");
}

// The retry number counts extra tries: retry 2 allows 3 requests with 2 pauses of 10 ms between
// them. When the replies are 500 and then 200, the second request passes and only one pause is
// made.
TEST(MultiTask, RetriesUntilTheStepPasses) {
  struct RetryCase {
    std::string retry;
    // A lone 500 has to make the later requests fail as well, or the case with retry 2 would not
    // end as FAIL.
    std::vector<int> replies;
    size_t requests;
    std::vector<absl::Duration> sleeps;
    std::string status;
  } cases[] = {
      {"", {500}, 1, {}, "FAIL"},
      {R"("retry":null)", {500}, 1, {}, "FAIL"},
      {R"("retry":{"retry":0,"interval":10})", {500}, 1, {}, "FAIL"},
      {R"("retry":{"retry":2,"interval":10})",
       {500},
       3,
       {absl::Milliseconds(10), absl::Milliseconds(10)},
       "FAIL"},
      {R"("retry":{"retry":2,"interval":10})", {500, 200}, 2, {absl::Milliseconds(10)}, "OK"},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.retry);
    StandInServer server;
    std::vector<ScriptedReply> replies;
    for (int code : c.replies) replies.push_back(ScriptedReply{code, {}, "b"});
    server.Script("/r", replies);
    auto m = NewMulti(MultiJSON({HTTPStep(StepTask(server.URL() + "/r"), c.retry)}));
    ASSERT_NE(m, nullptr);
    Result r = RunMulti(*m);
    EXPECT_EQ(server.RequestCount(), c.requests);
    EXPECT_EQ(m->sleeps, c.sleeps);
    EXPECT_EQ(r.tags["status"], c.status);
    // The numeric verdict is 1 or -1; a failure is not 0.
    EXPECT_EQ(ResultField<int64_t>(r, "success"), c.status == "OK" ? 1 : -1);
    if (c.status == "FAIL") {
      EXPECT_THAT(ResultField<std::string>(r, "fail_reason"),
                  StartsWith("run task failed: run HTTP step task failed: "));
    }
  }
}

// The first of three steps answers 503. Without allow_failure the run ends there, yet the record
// still lists the other two steps; with it the run goes on and ends OK.
TEST(MultiTask, FailedStepEndsTheSequenceUnlessAllowed) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    StandInServer server;
    server.Script("/bad", {ScriptedReply{503, {}, "down"}});
    const std::string first =
        HTTPStep(StepTask(server.URL() + "/bad"),
                 absl::StrCat(R"("allow_failure":)", allow ? "true" : "false"));
    // No reply is scripted for /ok, so the passing case relies on the server answering 200 by
    // default.
    const std::string third = HTTPStep(StepTask(server.URL() + "/ok"));
    auto m = NewMulti(MultiJSON({first, WaitStep(5), third}));
    ASSERT_NE(m, nullptr);
    Result r = RunMulti(*m);
    Json steps = Steps(r);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1]["value"], 5);
    // rfind from position 0 can match only at the very start, so a result of 0 means the text has
    // this prefix.
    EXPECT_EQ(steps[0]["fail_reason"].get<std::string>().rfind(
                  "run task failed: run HTTP step task failed: ", 0),
              0u);
    if (!allow) {
      EXPECT_EQ(server.RequestCount(), 1u);
      EXPECT_TRUE(m->sleeps.empty());
      // task_start_time is present only for a step that ran, which is how a skipped step is told
      // apart in the record.
      EXPECT_FALSE(steps[1].contains("task_start_time"));
      EXPECT_FALSE(steps[2].contains("task_start_time"));
      // A skipped HTTP step is recorded from its definition: the name is the inner task's "step",
      // not the outer "h", the method is empty and there is no status.
      EXPECT_EQ(steps[2]["name"], "step");
      EXPECT_EQ(steps[2]["url"], server.URL() + "/ok");
      EXPECT_EQ(steps[2]["method"], "");
      EXPECT_FALSE(steps[2].contains("status"));
      EXPECT_EQ(r.tags["status"], "FAIL");
      // last_step is the zero-based index of the last step that ran: 0 here, 2 when all three run.
      EXPECT_EQ(ResultField<int64_t>(r, "last_step"), 0);
      EXPECT_THAT(ResultField<std::string>(r, "fail_reason"),
                  StartsWith("run task failed: run HTTP step task failed: "));
      EXPECT_THAT(ResultField<std::string>(r, "fail_reason"), HasSubstr("HTTP status"));
    } else {
      EXPECT_EQ(server.RequestCount(), 2u);
      EXPECT_THAT(m->sleeps, ElementsAre(absl::Seconds(5)));
      EXPECT_TRUE(steps[1].contains("task_start_time"));
      EXPECT_EQ(r.tags["status"], "OK");
      EXPECT_EQ(ResultField<int64_t>(r, "last_step"), 2);
      // An allowed failure stays in its own step's record, checked above, and does not reach the
      // fail_reason of the whole task.
      EXPECT_EQ(r.fields.count("fail_reason"), 0u);
    }
    EXPECT_THAT(ResultField<std::string>(r, "message"), HasSubstr("\"status\":"));
  }
}

// A login step sets variables that the next step's URL uses. With `secure` the token must still
// travel in the request but be absent from the result fields and the definition. The plain run
// finds it in those places, which shows that the search would notice a leak.
TEST(MultiTask, ExtractedVariablesReachLaterSteps) {
  constexpr char kScript[] = R"(body = load_json(response["body"])
vars["token"] = body["token"]
vars["big"] = body["big"])";
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure);
    StandInServer server;
    server.Script("/login", {ScriptedReply{200, {}, R"({"token":"s3cr3t-tok","big":1000000})"}});
    // The second step fails with the token in its answer, which its message shows.
    server.Script("/use", {ScriptedReply{500, {}, "echo s3cr3t-tok"}});
    // `field` names a variable set by the script and `name` is what templates call it, so token is
    // used as {{auth}} and big as {{n}}. The third asks for a field the script does not set.
    const std::string extracted = absl::StrCat(
        R"("extracted_vars":[{"name":"auth","field":"token","secure":)", secure ? "true" : "false",
        R"(},{"name":"n","field":"big"},{"name":"none","field":"absent"}])");
    auto m = NewMulti(MultiJSON(
        {HTTPStep(StepTask(server.URL() + "/login", kScript), extracted),
         HTTPStep(StepTask(server.URL() + "/use?t={{auth}}&n={{n}}&z={{none}}&b={{base}}"))},
        R"("config_vars":[{"name":"base","value":"fixed"}])"));
    ASSERT_NE(m, nullptr);
    Result r = RunMulti(*m);
    EXPECT_EQ(r.tags["status"], "FAIL");
    std::vector<net::testing::RecordedRequest> got = server.Requests();
    ASSERT_EQ(got.size(), 2u);
    // Four sources meet in one query: the token in clear, the number 1000000 in its floating-point
    // form 1e+06, an absent field as empty text, and base from config_vars.
    EXPECT_EQ(got[1].raw_query, "t=s3cr3t-tok&n=1e+06&z=&b=fixed");

    Json step0 = Steps(r)[0];
    ASSERT_EQ(step0["extracted_vars"].size(), 3u);
    EXPECT_EQ(step0["extracted_vars"][1]["value"], "1e+06");
    // An absent field has no value key, and neither has a secure variable, so a missing value
    // alone does not tell the two apart.
    EXPECT_FALSE(step0["extracted_vars"][2].contains("value"));
    EXPECT_EQ(step0["extracted_vars"][0].contains("value"), !secure);
    // Read after the run, because the plain case expects to find the extracted token in this text.
    const std::string definition = m->task->String();
    if (secure) {
      // Goes over all fields instead of a chosen few, so a field added later is covered too. Only
      // strings are searched.
      for (const auto& [key, value] : r.fields) {
        if (auto* s = std::get_if<std::string>(&value)) {
          EXPECT_THAT(*s, Not(HasSubstr("s3cr3t-tok"))) << key;
        }
      }
      EXPECT_THAT(definition, Not(HasSubstr("s3cr3t-tok")));
    } else {
      EXPECT_THAT(definition, HasSubstr("s3cr3t-tok"));
      EXPECT_THAT(ResultField<std::string>(r, "message"), HasSubstr("s3cr3t-tok"));
      EXPECT_THAT(ResultField<std::string>(r, "steps"), HasSubstr("echo s3cr3t-tok"));
    }
  }
}

// A variable of type global carries an id and no value. Id 7 is looked up in the map given to
// RenderTemplateAndInit, and {{g}} in the step's URL becomes from-global.
TEST(MultiTask, MultiTaskVariablesResolveGlobalsForTheSteps) {
  StandInServer server;
  auto m = NewMulti(MultiJSON({HTTPStep(StepTask(server.URL() + "/{{g}}"))},
                              R"("config_vars":[{"type":"global","id":"7","name":"g"}])"));
  ASSERT_NE(m, nullptr);
  GlobalVars globals = {{"7", Variable{.Value = "from-global"}}};
  Result r = RunMulti(*m, &globals);
  EXPECT_EQ(r.tags["status"], "OK");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, "/from-global");
}

// Waits alone do not make a run pass: the verdict is FAIL although no step failed, and so there is
// no fail_reason. A last_step of 1 shows that both waits ran.
TEST(MultiTask, OnlyWaitsNeverPass) {
  auto m = NewMulti(MultiJSON({WaitStep(1), WaitStep(2)}));
  ASSERT_NE(m, nullptr);
  Result r = RunMulti(*m);
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_EQ(ResultField<int64_t>(r, "success"), -1);
  EXPECT_EQ(ResultField<int64_t>(r, "last_step"), 1);
  EXPECT_EQ(r.fields.count("fail_reason"), 0u);
  EXPECT_EQ(r.fields.count("message"), 0u);
  EXPECT_THAT(m->sleeps, ElementsAre(absl::Seconds(1), absl::Seconds(2)));
}

// The waits are real here: a stop from another thread ends a 180 s wait and
// fails the run at that step; the steps after it do not run.
TEST(MultiTask, AStopEndsALongWait) {
  // Built without NewMulti, whose sleep function returns at once and would leave nothing to stop.
  absl::StatusOr<std::unique_ptr<TaskChild>> t =
      NewTask(MultiJSON({WaitStep(180), WaitStep(180)}), std::make_unique<MultiTask>());
  ASSERT_TRUE(t.ok()) << t.status();
  TaskChild& task = **t;
  ASSERT_TRUE(task.CheckTask().ok());
  ASSERT_TRUE(task.RenderTemplateAndInit(nullptr).ok());
  const absl::Time start = absl::Now();
  std::thread run([&] { EXPECT_TRUE(task.Run().ok()); });
  // Gives the thread time to enter the first wait before the stop arrives.
  absl::SleepFor(absl::Milliseconds(100));
  task.Stop();
  // The results are read only after the join, when the other thread can no longer be writing them.
  run.join();
  const absl::Duration took = absl::Now() - start;
  // The bound is generous enough for a slow machine and still far below the 180 s of a wait that
  // ran its course.
  EXPECT_LT(took, absl::Seconds(30)) << "a 180 s wait outlived the stop";
  Result r = task.GetResults();
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_EQ(ResultField<std::string>(r, "fail_reason"), "multi-step run stopped");
  EXPECT_EQ(ResultField<int64_t>(r, "last_step"), 0);
}

// A run has a time limit: the wait that would end past it is not begun.
TEST(MultiTask, ARunEndsAtItsTimeLimit) {
  // Six waits of 180 s make 1080 s against a limit of 900 s. The fifth ends at exactly 900 s and
  // is allowed; the sixth would end past it and is not begun.
  auto m = NewMulti(MultiJSON(std::vector<std::string>(6, WaitStep(180))));
  ASSERT_NE(m, nullptr);
  absl::Time now = absl::UnixEpoch();
  // This clock moves only when the sleep function below adds to it, so fifteen minutes pass
  // without any real waiting.
  m->task->SetClock([&now] { return now; });
  // Replaces the recorder from NewMulti, so it has to record the pauses itself.
  m->task->SetSleep([&](absl::Duration d) {
    m->sleeps.push_back(d);
    now += d;
    return true;
  });
  Result r = RunMulti(*m);
  EXPECT_EQ(m->sleeps, std::vector<absl::Duration>(5, absl::Seconds(180)));
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_EQ(ResultField<std::string>(r, "fail_reason"),
            "multi-step run would take longer than 15m0s");
  // The refused step does not count: index 4 is the fifth wait.
  EXPECT_EQ(ResultField<int64_t>(r, "last_step"), 4);
}

// A pause that reports a stop ends the retries of an HTTP step.
TEST(MultiTask, AStopEndsTheRetries) {
  StandInServer server;
  server.Script("/a", {ScriptedReply{500, {}, "down"}});
  auto m = NewMulti(
      MultiJSON({HTTPStep(StepTask(server.URL() + "/a"), R"("retry":{"retry":5,"interval":10})"),
                 WaitStep(1)}));
  ASSERT_NE(m, nullptr);
  // False reports a stop during the first pause, so none of the five retries is sent: one pause,
  // one request.
  m->task->SetSleep([&](absl::Duration d) {
    m->sleeps.push_back(d);
    return false;
  });
  Result r = RunMulti(*m);
  EXPECT_EQ(m->sleeps, std::vector<absl::Duration>{absl::Milliseconds(10)});
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(r.tags["status"], "FAIL");
}

// The same text would fail to decode each time, so the retry count of 3 must have no effect and no
// pause is recorded.
TEST(MultiTask, StepTextThatDoesNotDecodeIsTriedOnce) {
  auto m = NewMulti(MultiJSON({R"({"type":"http","task":"{bad","retry":{"retry":3}})"}));
  ASSERT_NE(m, nullptr);
  // CheckTask is not called, as it would refuse this step; the run alone has to turn the decoding
  // error into a fail_reason.
  ASSERT_TRUE(m->task->Run().ok());
  Result r = m->task->GetResults();
  EXPECT_TRUE(m->sleeps.empty());
  EXPECT_THAT(ResultField<std::string>(r, "fail_reason"),
              StartsWith("run task failed: new task failed: json.Unmarshal failed: "));
  EXPECT_EQ(r.fields.count("message"), 0u);
}

// The password sits in JSON inside a JSON string, so hiding it takes more than dropping a member
// of the outer object. The request need not succeed, since only the recorded text is examined.
TEST(MultiTask, StepsRecordAndDefinitionKeepSecretsOut) {
  const std::string task =
      StepTask("http://127.0.0.1:1/x")
          .insert(
              1,
              R"("advance_options":{"request_options":{"auth":{"username":"u","password":"pw1"}}},)");
  auto m = NewMulti(MultiJSON({HTTPStep(task), WaitStep(1)}));
  ASSERT_NE(m, nullptr);
  Result r = RunMulti(*m);
  EXPECT_THAT(ResultField<std::string>(r, "steps"), Not(HasSubstr("pw1")));
  EXPECT_THAT(ResultField<std::string>(r, "task"), Not(HasSubstr("pw1")));
  // The input began with external_id, so this opening shows that the definition is written anew
  // and not echoed.
  EXPECT_THAT(ResultField<std::string>(r, "task"), StartsWith(R"({"steps":[{"type":"http")"));

  // Keys of each step object in byte order; a wait step's record.
  Json steps = Steps(r);
  for (const Json& s : steps) {
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
  EXPECT_EQ(steps[1]["type"], "wait");
  // Members that mean nothing to a wait are still present with empty values, so readers need not
  // test for the keys.
  EXPECT_EQ(steps[1]["allow_failure"], false);
  EXPECT_EQ(steps[1]["extracted_vars"], Json::array());
  EXPECT_EQ(steps[1]["task"], "");
}

TEST(MultiTask, HostNamesAndLastStepPostScriptVars) {
  StandInServer server;
  auto m = NewMulti(
      MultiJSON({WaitStep(1), HTTPStep(StepTask(server.URL() + "/a", R"(vars["seen"] = "yes")"))}));
  ASSERT_NE(m, nullptr);
  // Asked before the run, so the host comes from the definition alone. The wait step adds no
  // entry.
  absl::StatusOr<std::vector<std::string>> hosts = m->task->GetHostName();
  ASSERT_TRUE(hosts.ok());
  EXPECT_THAT(*hosts, ElementsAre("127.0.0.1"));
  RunMulti(*m);
  ASSERT_NE(m->task->GetPostScriptVars(), nullptr);
  // Script variables are kept as JSON text, so the string yes comes back with its quotes.
  EXPECT_EQ(m->task->GetPostScriptVars()->at("seen"), R"("yes")");
  EXPECT_EQ(m->task->GetVariableValue(Variable{}).status().message(), "not support");
}

TEST(MultiTask, RegisteredKind) {
  RegisterMultiKind();
  absl::StatusOr<std::unique_ptr<TaskChild>> k = NewKind("multi");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ((*k)->Class(), "MULTI");
}

// The guard is set on the outer task and must be handed down to the task inside each HTTP step.
// These rules refuse the loopback address, so the step fails before any request reaches the
// server.
TEST(MultiTask, GuardReachesEveryStep) {
  StandInServer server;
  auto m = NewMulti(MultiJSON({HTTPStep(StepTask(server.URL() + "/a"))}));
  ASSERT_NE(m, nullptr);
  m->task->SetDestinationGuard(
      std::make_shared<net::DestinationGuard>(net::DestinationRules{}, nullptr));
  Result r = RunMulti(*m);
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_THAT(ResultField<std::string>(r, "fail_reason"),
              HasSubstr("destination refused: 127.0.0.1"));
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace qv::dialtest
