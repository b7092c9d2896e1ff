/*
 * Runs the task contract end to end against a scripted kind, from JSON text to result fields. Most
 * tests build a FakeTask through NewTask, drive it with the ITask calls in the order a caller
 * would (check, render, run, read results), and then inspect both the common Task record and the
 * fake's own fields and counters. The scripted server function stands in for the probed host, and
 * a replaceable clock makes time-based templates predictable. The last test gathers the texts a
 * task hands out and searches them for secret values. Each test makes its own tasks, so the order
 * of the tests does not matter to them.
 */
#include "dialtest/task.h"

#include <string>

#include "absl/strings/match.h"
#include "base/strview.h"
#include "dialtest/kinds.h"
#include "dialtest/testing/fake_task.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::dialtest {
namespace {

using testing::FakeTask;
using ::testing::HasSubstr;

// The cast down is valid because NewTask returns the very record it was given, here a FakeTask.
// Ownership moves out of the StatusOr into the returned pointer. A decoding failure is recorded
// with EXPECT, since ASSERT cannot be used in a function that returns a value, and the caller then
// gets nullptr.
std::unique_ptr<FakeTask> MustNew(std::string_view json) {
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(json, std::make_unique<FakeTask>());
  EXPECT_TRUE(t.ok()) << t.status();
  if (!t.ok()) return nullptr;
  return std::unique_ptr<FakeTask>(static_cast<FakeTask*>(t->release()));
}

std::string FieldText(const Result& r, const std::string& key) {
  auto it = r.fields.find(key);
  if (it == r.fields.end()) return "<none>";
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  if (const auto* i = std::get_if<int64_t>(&it->second)) return std::to_string(*i);
  return "<other>";
}

absl::Time Fixed() { return absl::FromUnixMillis(1715934600123); }  // 2024-05-17T08:30:00.123Z

// One definition mixes common keys, the kind's own keys and an unknown nested key. The common ones
// must land in the Task, the kind's in the record itself, and the unknown one must not fail the
// decoding.
TEST(NewTask, DecodesCommonAndOwnKeys) {
  const std::string json = R"({
    "external_id": "e1", "NAME": "home page", "access_key": "ak", "post_url": "http://up",
    "status": "OK", "frequency": "1m", "region": "r", "owner_external_id": "o",
    "tags": {"b": "2", "a": "1"}, "labels": ["x"], "update_time": 1700000000000000,
    "config_vars": [{"name": "token", "value": "v1", "secure": true}, null],
    "disabled": 1, "unknown": {"deep": [1, 2]},
    "url": "http://h/{{token}}", "Password": "pw",
    "body_success": [{"contains": "ok"}]})";
  std::unique_ptr<FakeTask> t = MustNew(json);
  ASSERT_NE(t, nullptr);
  const Task& c = *t->task();
  EXPECT_EQ(c.ExternalID, "e1");
  EXPECT_EQ(c.Name, "home page");  // a key in other case still matches
  EXPECT_EQ(c.Tags.at("a"), "1");
  EXPECT_EQ(c.UpdateTime, 1700000000000000);
  ASSERT_EQ(c.ConfigVars.size(), 1u);  // a null entry is dropped
  EXPECT_TRUE(c.ConfigVars[0]->Secure);
  EXPECT_EQ(c.Disabled, 1);
  EXPECT_EQ(t->URL, "http://h/{{token}}");
  EXPECT_EQ(t->Password, "pw");
  ASSERT_EQ(t->BodySuccess.size(), 1u);
  // The template flag is already set after decoding, before anything is rendered; here the URL
  // holds a {{token}} tag.
  EXPECT_TRUE(t->GetIsTemplate());
  EXPECT_EQ(t->GetTaskJSONString(), json);
  EXPECT_EQ(t->Class(), "FAKE");
  EXPECT_EQ(t->MetricName(), "fake_dial_testing");
  EXPECT_EQ(t->UpdateTimeUs(), 1700000000000000);
  EXPECT_EQ(t->GetLineData(), "");
  // The host can be read from the unrendered URL because the template tag sits in the path, after
  // the host.
  EXPECT_EQ(*t->GetHostName(), std::vector<std::string>{"h"});
}

TEST(NewTask, Errors) {
  // A missing child is refused although the JSON itself is valid.
  EXPECT_EQ(NewTask("{}", nullptr).status().message(), "invalid task");
  struct Case {
    std::string json, error;
  };
  // Each error is matched as a substring, so an entry may give just the telling part of the
  // message. Offsets count from zero: in {"url" x} the brace is 0, the quoted key takes 1 to 5,
  // the blank is 6 and x is 7. The value 300 fails because "disabled" is a uint8, which ends at
  // 255.
  const Case cases[] = {
      {"{\"url\": ", "json.Unmarshal failed: unexpected end of JSON input, task json: {\"url\": "},
      {"{\"url\" x}", "json.Unmarshal failed: invalid character 'x' at offset 7"},
      {"[1]", "json.Unmarshal failed: json: cannot unmarshal array into Go value of type FAKE"},
      {R"({"name": 5})",
       "json.Unmarshal failed: json: cannot unmarshal number 5 into Go struct field name of type "
       "string, task json: {\"name\": 5}"},
      {R"({"disabled": 300})",
       "cannot unmarshal number 300 into Go struct field disabled of type uint8"},
      {R"({"update_time": 1.5})", "cannot unmarshal number 1.5 into Go struct field update_time"},
      {R"({"tags": ["a"]})", "cannot unmarshal array into Go struct field tags"},
      {R"({"body_success": [{"is": 1}]})", "cannot unmarshal number 1 into Go struct field is"},
      // A definition with secure variables is not echoed.
      {R"({"config_vars": [{"name": "t", "value": "s3cr3t", "secure": true}], "url": 1})",
       "task json: (not shown: the task holds secure variables)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(c.json, std::make_unique<FakeTask>());
    ASSERT_FALSE(t.ok());
    EXPECT_THAT(std::string(t.status().message()), HasSubstr(c.error));
    // Checked for every case, but it bites in the last one, the only definition that holds this
    // value: the type error on "url" must not bring the JSON text along.
    EXPECT_THAT(std::string(t.status().message()), ::testing::Not(HasSubstr("s3cr3t")));
  }
  // Deep nesting in an ignored key neither crashes nor recurses.
  std::string deep = "{\"x\": " + std::string(50000, '[') + std::string(50000, ']') + "}";
  EXPECT_TRUE(NewTask(deep, std::make_unique<FakeTask>()).ok());
}

// Kind names ignore case: registered as "fake", listed as "FAKE", found as "Fake". The unknown
// name in the error is upper-cased as well.
TEST(NewTask, KindsByTypeName) {
  RegisterKind("fake", [] { return std::make_unique<FakeTask>(); });
  EXPECT_THAT(KindNames(), ::testing::Contains("FAKE"));
  absl::StatusOr<std::unique_ptr<TaskChild>> child = NewKind("Fake");
  ASSERT_TRUE(child.ok());
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(R"({"url": "u"})", *std::move(child));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)->Class(), "FAKE");
  EXPECT_EQ(NewKind("ftp").status().message(), "unknown task type:FTP");
}

TEST(NewTask, HostNames) {
  struct Case {
    std::string url, host;
  };
  // Port, user info, query and IPv6 brackets are all removed. A relative URL is no error, it just
  // has an empty host, so a caller must not take an ok status as proof that there is one.
  const Case cases[] = {
      {"http://h:8080/x", "h"},
      {"https://[::1]:443/", "::1"},
      {"ws://user:pw@example.test/x?q=1", "example.test"},
      {"/relative", ""},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::string> h = getHostName(c.url);
    ASSERT_TRUE(h.ok()) << c.url << ": " << h.status();
    EXPECT_EQ(*h, c.host) << c.url;
  }
  absl::StatusOr<std::string> bad = getHostName("http://[::1/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(std::string(bad.status().message()), ::testing::StartsWith("parse host error: "));
}

// With an empty text the child is taken as already filled in, and its own encoding becomes the
// task JSON. That text has only the kind's keys, while String puts the common keys in front of
// them.
TEST(NewTask, EmptyTextTakesTheChildsOwnJSON) {
  auto child = std::make_unique<FakeTask>();
  child->URL = "http://x";
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask("", std::move(child));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)->GetTaskJSONString(), R"({"url":"http://x"})");
  EXPECT_NE((*t)->task(), nullptr);
  // A task without any common key still gets its Task, and String has them.
  EXPECT_EQ((*t)->String(),
            R"({"external_id":"","name":"","access_key":"","post_url":"","status":"",)"
            R"("frequency":"","region":"","owner_external_id":"","disabled":0,"url":"http://x"})");
}

TEST(Task, Accessors) {
  std::unique_ptr<FakeTask> t = MustNew(R"({"url": "http://h"})");
  // Without an access key and an external id, every call makes a new id, so a caller that needs a
  // stable one must keep it. The length is the 5 characters of "dtst_" plus 20 generated ones.
  const std::string a = t->ID(), b = t->ID();
  EXPECT_NE(a, b);
  EXPECT_TRUE(absl::StartsWith(a, "dtst_"));
  EXPECT_EQ(a.size(), 25u);
  t->task()->ExternalID = "E";
  // Once an external id is set, the id is access key, underscore, external id. The underscore
  // stays when the access key is empty.
  EXPECT_EQ(t->ID(), "_E");
  t->SetAk("A");
  EXPECT_EQ(t->ID(), "A_E");
  EXPECT_EQ(t->AccessKey(), "A");

  // The comparison is exact: "EN" is not "en" and falls back to "zh", as does an empty or
  // unsupported language.
  for (const auto& [lang, want] : std::vector<std::pair<std::string, std::string>>{
           {"en", "en"}, {"EN", "zh"}, {"fr", "zh"}, {"", "zh"}}) {
    t->task()->WorkspaceLanguage = lang;
    EXPECT_EQ(t->GetWorkspaceLanguage(), want) << lang;
  }
  // TagsInfo is used only while BXLabel is empty; setting BXLabel takes over without clearing the
  // other.
  t->task()->TagsInfo = "ti";
  EXPECT_EQ(t->GetBXLabel(), "ti");
  t->task()->BXLabel = "bx";
  EXPECT_EQ(t->GetBXLabel(), "bx");

  // The getter supplies the default without writing it into the record, so encoding the task would
  // still leave the key out.
  EXPECT_EQ(t->GetScheduleType(), "frequency");
  EXPECT_EQ(t->task()->ScheduleType, "");

  // GetOption hands out a reference to the task's own map, which is why a write through it is seen
  // by the next call and both calls give the same address.
  Options& o = t->GetOption();
  EXPECT_TRUE(o.empty());
  o["userAgent"] = "ua";
  EXPECT_EQ(&t->GetOption(), &o);
  t->SetOption(nullptr);
  EXPECT_EQ(t->GetOption().at("userAgent"), "ua");
  Options other = {{"k", "v"}};
  // A non-null argument replaces the whole map: "userAgent" from above is gone afterwards, not
  // merged with "k".
  t->SetOption(&other);
  EXPECT_EQ(t->GetOption(), other);

  // Only variables of type "global" count, and it is their ID that is returned, not the name, in
  // the order of the list.
  t->task()->ConfigVars = {std::make_shared<ConfigVar>(ConfigVar{.ID = "g1", .Type = "global"}),
                           std::make_shared<ConfigVar>(ConfigVar{.Name = "plain"}),
                           std::make_shared<ConfigVar>(ConfigVar{.ID = "g2", .Type = "global"})};
  EXPECT_EQ(t->GetGlobalVars(), (std::vector<std::string>{"g1", "g2"}));

  // A null variable is dropped silently, so just the second call adds an entry. Clear then empties
  // the extracted list.
  t->AddExtractedVar(nullptr);
  t->AddExtractedVar(std::make_shared<ConfigVar>(ConfigVar{.Name = "x"}));
  EXPECT_EQ(t->task()->ExtractedVars.size(), 1u);
  t->Clear();
  EXPECT_TRUE(t->task()->ExtractedVars.empty());

  t->SetStatus("stop");
  t->SetRegionID("reg");
  t->SetOwnerExternalID("own");
  t->SetUpdateTime(7);
  t->SetDisabled(2);
  EXPECT_EQ(t->Status(), "stop");
  EXPECT_EQ(t->RegionName(), "reg");
  EXPECT_EQ(t->GetOwnerExternalID(), "own");
  EXPECT_EQ(t->UpdateTimeUs(), 7);
  EXPECT_EQ(t->task()->Disabled, 2);
  EXPECT_EQ(t->GetPostScriptVars(), nullptr);
}

TEST(Task, Check) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // "" for success
  };
  // Frequencies follow Go's duration syntax: units may be chained as in "1m30s", a lone "0" needs
  // no unit, and in "5 min" everything after the digits, blank included, is read as the unit.
  // Crontabs have five fields, so one with a seconds field is refused, while a CRON_TZ prefix and
  // "@every" are accepted. Only the exact lower-case "crontab" selects that schedule; "Crontab"
  // leads to the frequency check, which fails here for want of a frequency.
  const Case cases[] = {
      {"no external id", R"({"url": "u", "frequency": "1m"})", "external ID missing"},
      {"frequency", R"({"external_id": "e", "url": "u", "frequency": "1m30s"})", ""},
      {"empty frequency", R"({"external_id": "e", "url": "u"})",
       "invalid frequency: time: invalid duration \"\""},
      {"bad frequency", R"({"external_id": "e", "url": "u", "frequency": "5 min"})",
       "invalid frequency: time: unknown unit \" min\" in duration \"5 min\""},
      {"lone zero", R"({"external_id": "e", "url": "u", "frequency": "0"})", ""},
      {"crontab", R"({"external_id": "e", "url": "u", "schedule_type": "crontab",
                      "crontab": "*/5 * * * *"})",
       ""},
      {"crontab with zone", R"({"external_id": "e", "url": "u", "schedule_type": "crontab",
                      "crontab": "CRON_TZ=Asia/Tokyo @every 1h"})",
       ""},
      {"crontab missing", R"({"external_id": "e", "url": "u", "schedule_type": "crontab"})",
       "crontab missing"},
      {"seconds field", R"({"external_id": "e", "url": "u", "schedule_type": "crontab",
                      "crontab": "0 */5 * * * *"})",
       "invalid crontab: expected exactly 5 fields, found 6: [0 */5 * * * *]"},
      {"capital Crontab is a frequency schedule",
       R"({"external_id": "e", "url": "u", "schedule_type": "Crontab", "crontab": "* * * * *"})",
       "invalid frequency: "},
      {"bad config variable name",
       R"({"external_id": "e", "url": "u", "frequency": "1m", "config_vars": [{"name": "a-b"}]})",
       "invalid variable name a-b"},
      {"kind check", R"({"external_id": "e", "frequency": "1m"})", "url should not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoding accepts all of these definitions, the invalid ones too. It is Check that rejects
    // them, so NewTask succeeding says nothing about whether a task can be scheduled.
    std::unique_ptr<FakeTask> t = MustNew(c.json);
    ASSERT_NE(t, nullptr);
    absl::Status s = t->Check();
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s;
      // A successful Check prepares the kind as well, by running its init exactly once.
      EXPECT_EQ(t->inits, 1);
    } else {
      EXPECT_THAT(std::string(s.message()), HasSubstr(c.error));
    }
  }
  // Check stores the default schedule type.
  std::unique_ptr<FakeTask> t = MustNew(R"({"external_id": "e", "url": "u"})");
  // The check fails for the missing frequency, yet the default type has been stored by then: a
  // failed Check may leave the record changed.
  EXPECT_FALSE(t->Check().ok());
  EXPECT_EQ(t->task()->ScheduleType, "frequency");
}

// CheckTask succeeds without an external id or a frequency, both of which Check demands, since a
// one-off task has no schedule. With the status "STOP" it returns ok before reaching the kind's
// init.
TEST(Task, CheckTaskOfAStoppedTaskSkipsInit) {
  std::unique_ptr<FakeTask> t = MustNew(R"({"url": "u", "status": "STOP"})");
  EXPECT_TRUE(t->CheckTask().ok());
  EXPECT_EQ(t->inits, 0);
  t->SetStatus("ok");
  EXPECT_TRUE(t->CheckTask().ok());
  EXPECT_EQ(t->inits, 1);
  EXPECT_TRUE(t->CheckTask().ok());  // init may run again on a prepared task
  EXPECT_EQ(t->inits, 2);
  // Extracted variables are checked after the configuration variables.
  t->AddExtractedVar(std::make_shared<ConfigVar>(ConfigVar{.Name = "1a"}));
  EXPECT_EQ(t->CheckTask().message(), "invalid variable name 1a");
}

// Names are ASCII letters, digits and underscores, not starting with a digit. A tag is detected
// when "{{" is followed by "}}" on the same line: an empty pair on a later line counts, but a pair
// split by a line break or in reverse order does not.
TEST(Templates, NamesAndDetection) {
  for (const char* ok : {"a", "a_1", "_x", "Z9", "_"}) EXPECT_TRUE(isValidVariableName(ok)) << ok;
  for (const char* bad : {"", "1a", "a-b", "a b", "é", "a.b"}) {
    EXPECT_FALSE(isValidVariableName(bad)) << bad;
  }
  EXPECT_TRUE(hasTemplateTags("x {{ a }} y"));
  EXPECT_TRUE(hasTemplateTags("line\n{{}}"));
  EXPECT_FALSE(hasTemplateTags("{{ a\n}}"));
  EXPECT_FALSE(hasTemplateTags("}} {{"));
  EXPECT_FALSE(hasTemplateTags("plain"));
}

TEST(Templates, Functions) {
  std::unique_ptr<FakeTask> t =
      MustNew(R"({"url": "u", "config_vars": [{"name": "v", "value": "a b/c"}]})");
  absl::TimeZone tokyo;
  ASSERT_TRUE(absl::LoadTimeZone("Asia/Tokyo", &tokyo));
  // The clock is set before rendering because RenderTemplateAndInit builds the function table that
  // the cases below use.
  t->task()->SetClock(Fixed, tokyo);
  ASSERT_TRUE(t->RenderTemplateAndInit(nullptr).ok());
  const TemplateFuncs& fm = t->task()->Funcs();
  struct Case {
    std::string in, out;
  };
  // Units are case-sensitive, and an unknown one such as "MS" yields 0 instead of an error. The
  // fixed instant has 123 milliseconds, which "s" cuts off and "us" and "ns" extend with zeros.
  // Dates take Go layouts and use the zone given to SetClock: 08:30 UTC is 17:30 in Tokyo. A
  // variable acts as a function without arguments, so it can be piped or put in parentheses.
  // Templates get no data, hence "<no value>" for the dot and its fields.
  const Case cases[] = {
      {"{{timestamp \"ms\"}}", "1715934600123"},
      {"{{timestamp \"s\"}}", "1715934600"},
      {"{{timestamp \"us\"}}", "1715934600123000"},
      {"{{timestamp \"ns\"}}", "1715934600123000000"},
      {"{{timestamp \"MS\"}}", "0"},
      // Local wall time with a literal Z, not converted to UTC.
      {"{{date \"iso8601\"}}", "2024-05-17T17:30:00Z"},
      {"{{date \"rfc3339\"}}", "2024-05-17T17:30:00+09:00"},
      {"{{date \"Mon, 02 Jan 2006 15:04:05.000 MST\"}}", "Fri, 17 May 2024 17:30:00.123 JST"},
      {"{{urlencode \"a b/c~-_.\"}}", "a+b%2Fc~-_."},
      {"{{v | urlencode}}", "a+b%2Fc"},
      {"{{urlencode (v)}}", "a+b%2Fc"},
      {"x{{.}}{{.field}}", "x<no value><no value>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    absl::StatusOr<std::string> out = t->task()->GetParsedString(c.in, fm);
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_EQ(*out, c.out);
  }
  // The table is built again after the change of zone, and the same instant now reads 08:30 with a
  // Z offset.
  t->task()->SetClock(Fixed, absl::UTCTimeZone());
  ASSERT_TRUE(t->RenderTemplateAndInit(nullptr).ok());
  EXPECT_EQ(*t->task()->GetParsedString("{{date \"rfc3339\"}}", t->task()->Funcs()),
            "2024-05-17T08:30:00Z");
  EXPECT_EQ(*t->task()->GetParsedString("", nullptr), "");

  // An unknown name is found while parsing, even as a nested call, since a template may only use
  // functions present in the table. A wrong number or type of arguments shows only on execution,
  // hence the other prefix. The 3000 nested parentheses must end in a depth error and not exhaust
  // the stack.
  const Case errors[] = {
      {"{{nope}}", "parse template error: variable 'nope' not defined"},
      {"{{urlencode (nope \"x\")}}", "parse template error: variable 'nope' not defined"},
      {"{{timestamp}}",
       "execute template error: template: text:1: executing \"text\" at "
       "<timestamp>: wrong number of args for timestamp: want 1 got 0"},
      {"{{timestamp 1}}", "execute template error: "},
      {"{{v", "parse template error: template: text:1: unclosed action"},
      {"{{urlencode " + std::string(3000, '(') + "v" + std::string(3000, ')') + "}}",
       "parse template error: template: text:1: max expression depth exceeded"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.in);
    absl::StatusOr<std::string> out = t->task()->GetParsedString(c.in, t->task()->Funcs());
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(std::string(out.status().message()), HasSubstr(c.out));
  }
}

TEST(Templates, VariablesAndGlobals) {
  std::unique_ptr<FakeTask> t = MustNew(R"({"url": "u", "config_vars": [
      {"name": "a", "value": "config"},
      {"name": "g", "type": "global", "id": "7", "value": "own"},
      {"name": "missing", "type": "global", "id": "8", "value": "kept", "secure": true},
      {"name": "date", "value": "not a function"}]})");
  // These lists overlap on purpose. "a" is both configured and extracted, and the extracted value
  // wins; "b" is both extracted and custom, and the custom value wins. The custom variable with
  // the invalid name must not make the rendering fail.
  t->AddExtractedVar(std::make_shared<ConfigVar>(ConfigVar{.Name = "a", .Value = "extracted"}));
  t->AddExtractedVar(std::make_shared<ConfigVar>(ConfigVar{.Name = "b", .Value = "extracted"}));
  t->SetCustomVars({std::make_shared<ConfigVar>(ConfigVar{.Name = "b", .Value = "custom"}),
                    std::make_shared<ConfigVar>(ConfigVar{.Name = "bad-name", .Value = "x"})});
  // Globals are looked up by the variable's id, not its name: "7" resolves g, while nothing
  // matches the id "8" of the variable named missing, which keeps its own value. The variable
  // called date hides the built-in function of that name.
  const GlobalVars globals = {{"7", Variable{.Value = "global", .Secure = true}}};
  ASSERT_TRUE(t->RenderTemplateAndInit(&globals).ok());
  const TemplateFuncs& fm = t->task()->Funcs();
  EXPECT_EQ(*t->task()->GetParsedString("{{a}} {{b}} {{g}} {{missing}} {{date}}", fm),
            "extracted custom global kept not a function");
  const ConfigVarList& cv = t->task()->ConfigVars;
  EXPECT_EQ(cv[1]->Value, "global");  // resolved in place
  // The secure flag comes over from the global together with the value. Without that, a secret
  // resolved into a variable declared as plain would not be masked.
  EXPECT_TRUE(cv[1]->Secure);
  EXPECT_EQ(cv[2]->Value, "kept");
  EXPECT_TRUE(cv[2]->Secure);
  EXPECT_EQ(t->task()->GlobalVariables().size(), 1u);
  EXPECT_EQ(t->inits, 1);
}

TEST(Templates, RenderingErrorsAndTheMultiKind) {
  std::unique_ptr<FakeTask> t = MustNew(R"({"url": "http://h/{{nope}}"})");
  EXPECT_EQ(t->RenderTemplateAndInit(nullptr).message(),
            "render template error: parse template error: variable 'nope' not defined");
  // A rendering failure ends the call before the kind's init.
  EXPECT_EQ(t->inits, 0);

  std::unique_ptr<FakeTask> s = MustNew(R"({"url": "u", "body_success": [
      {"is": "{{x}}", "contains": "{{nope}}", "match_regex": "{{x}}"}],
      "config_vars": [{"name": "x", "value": "1"}]})");
  EXPECT_EQ(s->RenderTemplateAndInit(nullptr).message(),
            "render template error: render body contains failed: parse template error: variable "
            "'nope' not defined");
  // The parts of a rule are rendered one after another into the live record: "is" is done,
  // "contains" fails, and "match_regex" keeps its raw text. After an error the record is therefore
  // only partly rendered.
  EXPECT_EQ(s->BodySuccess[0].Is, "1");  // rendered before the failure
  EXPECT_EQ(s->BodySuccess[0].MatchRegex, "{{x}}");

  std::unique_ptr<FakeTask> bad_re = MustNew(R"({"url": "u", "body_success": [
      {"match_regex": "(unclosed"}]})");
  // The rule has no template tags, so the failure comes from the expression itself, whose
  // parenthesis is never closed.
  EXPECT_FALSE(bad_re->RenderTemplateAndInit(nullptr).ok());

  auto multi = std::make_unique<FakeTask>();
  multi->kind = "MULTI";
  absl::StatusOr<std::unique_ptr<TaskChild>> m =
      NewTask(R"({"url": "{{nope}}"})", std::move(multi));
  ASSERT_TRUE(m.ok());
  auto* mf = static_cast<FakeTask*>(m->get());
  // For the MULTI kind the function table is built, but neither the kind's rendering nor its init
  // is called. That is why the undefined name in the URL causes no error here.
  EXPECT_TRUE(mf->RenderTemplateAndInit(nullptr).ok());
  EXPECT_NE(mf->task()->Funcs(), nullptr);
  EXPECT_EQ(mf->renders, 0);
  EXPECT_EQ(mf->inits, 0);
}

TEST(Run, RendersAgainAndJudges) {
  std::unique_ptr<FakeTask> t = MustNew(R"({"name": "n", "url": "http://h/{{timestamp \"s\"}}",
      "tags": {"t": "1"}, "body_success": [{"contains": "hello"}],
      "value_success": [{"op": "lt", "target": 100}]})");
  int64_t now = 1000;
  // The clock captures now by reference, so assigning to it later moves the task's time without
  // another SetClock.
  t->task()->SetClock([&] { return absl::FromUnixSeconds(now); }, absl::UTCTimeZone());
  t->server = [](const std::string& url) -> absl::StatusOr<std::string> {
    return "hello from " + url;
  };
  ASSERT_TRUE(t->CheckTask().ok());
  // Before rendering, Run uses the fields as decoded.
  ASSERT_TRUE(t->Run().ok());
  EXPECT_EQ(t->body, "hello from http://h/{{timestamp \"s\"}}");
  ASSERT_TRUE(t->RenderTemplateAndInit(nullptr).ok());
  ASSERT_TRUE(t->Run().ok());
  EXPECT_EQ(t->body, "hello from http://h/1000");
  // Each Run after the first rendering starts from the unrendered copy. Had it started from the
  // live URL, the tag would already be replaced by 1000 and this run could not reach 2000.
  now = 2000;
  ASSERT_TRUE(t->Run().ok());
  EXPECT_EQ(t->URL, "http://h/2000");
  Result r = t->GetResults();
  EXPECT_EQ(r.tags["status"], "OK");
  EXPECT_EQ(r.tags["name"], "n");
  EXPECT_EQ(r.tags["t"], "1");
  EXPECT_EQ(FieldText(r, "success"), "1");
  // A task without variables still reports the field, as an empty JSON array.
  EXPECT_EQ(FieldText(r, "config_vars"), "[]");
  // The raw task: own keys before any rendering, no common keys.
  EXPECT_EQ(FieldText(r, "task"),
            R"({"url":"http://h/{{timestamp \"s\"}}","body_success":[{"contains":"hello"}],)"
            R"("value_success":[{"op":"lt","target":100}]})");

  t->server = [](const std::string&) -> absl::StatusOr<std::string> { return "bye"; };
  ASSERT_TRUE(t->Run().ok());
  r = t->GetResults();
  // The body "bye" breaks the contains rule. Run itself still returns ok: a failed judgement shows
  // in the status tag, in success being -1 instead of 1, and in fail_reason.
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_EQ(FieldText(r, "success"), "-1");
  EXPECT_EQ(FieldText(r, "fail_reason"), "response body: do not contains `hello', got `bye'");

  // CheckResult gives the reasons directly, and there is just one, for the missing "hello".
  auto [reasons, ok] = t->CheckResult();
  EXPECT_FALSE(ok);
  EXPECT_EQ(reasons.size(), 1u);
}

TEST(Run, BeforeRunHook) {
  std::unique_ptr<FakeTask> t = MustNew(R"({"url": "http://h/{{nope}}"})");
  t->server = [](const std::string&) -> absl::StatusOr<std::string> { return "x"; };
  bool called = false;
  t->SetBeforeRun([&](Task& task) {
    called = true;
    return absl::PermissionDeniedError("host h is not allowed");
  });
  // An error from the hook does not become the status of Run. The probe is skipped, so runs stays
  // 0, and the message is reported as the fail reason.
  ASSERT_TRUE(t->Run().ok());
  EXPECT_TRUE(called);
  EXPECT_EQ(t->runs, 0);
  Result r = t->GetResults();
  EXPECT_EQ(FieldText(r, "fail_reason"), "host h is not allowed");

  // A rendering failure on Run ends it before the hook and the probe.
  ASSERT_FALSE(t->RenderTemplateAndInit(nullptr).ok());
  called = false;
  // The first Run passed with the same URL because no rendering had been tried yet. Now that one
  // has, though it failed, Run renders again and meets the undefined name. The prefix here is
  // "render template failed", where RenderTemplateAndInit says "render template error".
  EXPECT_EQ(t->Run().message(),
            "render template failed: parse template error: variable 'nope' not defined");
  EXPECT_FALSE(called);

  auto multi = std::make_unique<FakeTask>();
  multi->kind = "MULTI";
  multi->server = t->server;
  absl::StatusOr<std::unique_ptr<TaskChild>> m = NewTask(R"({"url": "u"})", std::move(multi));
  ASSERT_TRUE(m.ok());
  called = false;
  (*m)->SetBeforeRun([&](Task&) {
    called = true;
    return absl::OkStatus();
  });
  // A MULTI task goes straight to its own run and never calls this hook, so a caller cannot rely
  // on the hook to stop such a task.
  ASSERT_TRUE((*m)->Run().ok());
  EXPECT_FALSE(called);
  EXPECT_EQ(static_cast<FakeTask*>(m->get())->runs, 1);
}

TEST(Results, ConfigVarsLeaveSecureValuesOut) {
  std::unique_ptr<FakeTask> t = MustNew(R"({"url": "u", "config_vars": [
      {"name": "plain", "value": "p", "id": "i", "type": "t", "example": "e"},
      {"name": "hidden", "value": "h1dden", "secure": true},
      {"name": "empty"}]})");
  t->server = [](const std::string&) -> absl::StatusOr<std::string> { return ""; };
  ASSERT_TRUE(t->Run().ok());
  // Each entry is cut down to name, value and secure. A secure variable loses the value key
  // altogether instead of showing a mask, an empty value is left out too, and id, type and example
  // are not reported.
  EXPECT_EQ(FieldText(t->GetResults(), "config_vars"),
            R"([{"name":"plain","value":"p","secure":false},{"name":"hidden","secure":true},)"
            R"({"name":"empty","secure":false}])");
}

// Every output of a task that renders a secret into its URL, its rules and a
// hook error: no secret anywhere.
TEST(Secure, ValuesNeverShow) {
  const std::string secret = "Tk<&>\"9zq";  // needs JSON escaping
  // The token is not marked secure here; it becomes so through the global with id "g". The "is"
  // rule cannot match the echoed URL, which makes the fail reason quote both the rule and the
  // body.
  const std::string json = R"({"name": "n", "url": "http://h/?t={{token}}&c={{cfg}}",
      "config_vars": [{"name": "token", "type": "global", "id": "g"},
                      {"name": "cfg", "value": "c0nfidential", "secure": true}],
      "body_success": [{"is": "{{token}}"}]})";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Output capture is already on, so anything printed while decoding is included. Keep this
  // stretch free of ASSERT: an early return would leave the capture open and disturb later tests.
  std::unique_ptr<FakeTask> t = MustNew(json);
  t->server = [](const std::string& url) -> absl::StatusOr<std::string> { return "echo " + url; };
  const GlobalVars globals = {{"g", Variable{.Value = secret, .Secure = true}}};
  std::vector<std::string> outputs;
  auto keep = [&](const absl::Status& s) { outputs.emplace_back(s.message()); };
  keep(t->CheckTask());
  keep(t->RenderTemplateAndInit(&globals));
  keep(t->Run());
  Result r = t->GetResults();
  for (const auto& [k, v] : r.tags) outputs.push_back(v);
  for (const auto& [k, v] : r.fields) {
    if (const auto* s = std::get_if<std::string>(&v)) outputs.push_back(*s);
  }
  outputs.push_back(t->String());
  // No such variable exists, so this adds the lookup's error text to the outputs.
  absl::StatusOr<std::string> value = t->GetVariableValue(Variable{.TaskVarName = "nothing"});
  outputs.emplace_back(value.status().message());
  t->SetBeforeRun([&](Task&) { return absl::PermissionDeniedError("refused " + secret); });
  keep(t->Run());
  for (const auto& [k, v] : t->GetResults().fields) {
    if (const auto* s = std::get_if<std::string>(&v)) outputs.push_back(*s);
  }
  // A failing rendering whose error would quote the secret.
  t->task()->CustomVars.push_back(
      std::make_shared<ConfigVar>(ConfigVar{.Name = "re", .Value = "(" + secret, .Secure = true}));
  // The rule is changed in the unrendered copy, because rendering starts from there and would
  // overwrite a change to the live record. The variable "re" begins with an unclosed parenthesis,
  // so the expression is invalid and its error text would naturally contain the value.
  t->raw->BodySuccess[0].MatchRegex = "{{re}}";
  const absl::Status bad_regex = t->RenderTemplateAndInit(&globals);
  keep(bad_regex);
  outputs.push_back(::testing::internal::GetCapturedStdout());
  outputs.push_back(::testing::internal::GetCapturedStderr());

  std::string all;
  // The line break keeps the end of one output and the start of the next from forming a match
  // together.
  for (const std::string& o : outputs) all += o + "\n";
  EXPECT_EQ(all.find(secret), std::string::npos) << all;
  // Looks for the start of the secret in its JSON-escaped form, which the plain search above does
  // not find.
  EXPECT_EQ(all.find("Tk\\u003c"), std::string::npos) << all;
  EXPECT_EQ(all.find("c0nfidential"), std::string::npos) << all;
  // The searches above would also pass on empty outputs. These checks show that the texts were
  // produced and that just the values were replaced, for example both parameters of the URL.
  EXPECT_THAT(all, HasSubstr("refused ******"));
  EXPECT_FALSE(bad_regex.ok());
  EXPECT_THAT(std::string(bad_regex.message()), HasSubstr("******"));
  EXPECT_THAT(all, HasSubstr("http://h/?t=******&c=******"));
}

}  // namespace
}  // namespace qv::dialtest
