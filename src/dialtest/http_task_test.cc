#include "dialtest/http_task.h"

#include <cstdio>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/strip.h"
#include "base/json_writer.h"
#include "base/test_temp_dir.h"
#include "dialtest/testing/run_task.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"

namespace qv::dialtest {
namespace {

using net::testing::ScriptedReply;
using net::testing::StandInServer;
using ::testing::HasSubstr;
using testing::ResultField;

// A decoding error is recorded as a non-fatal failure and gives null, so a caller needs its own
// ASSERT_NE to stop before using the task.
std::unique_ptr<HTTPTask> NewHTTP(const std::string& json) {
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(json, std::make_unique<HTTPTask>());
  EXPECT_TRUE(t.ok()) << t.status();
  if (!t.ok()) return nullptr;
  // Ownership moves from the StatusOr to the new pointer. The downcast relies on NewTask handing
  // back the HTTPTask it was given.
  return std::unique_ptr<HTTPTask>(static_cast<HTTPTask*>(t->release()));
}

// A task JSON for `url` with the given own keys after it.
std::string TaskJSON(const std::string& url, const std::string& rest) {
  // Both arguments are pasted in unescaped, so url must need no JSON escaping and rest must
  // already be valid members without a leading comma. An empty rest adds no comma and the object
  // closes right after the url.
  return absl::StrCat(R"({"external_id":"e1","name":"probe","status":"OK","url":")", url, "\"",
                      rest.empty() ? "" : ",", rest, "}");
}

// Checks, renders and runs the task once.
Result RunOnce(HTTPTask& t, const GlobalVars* globals = nullptr) {
  EXPECT_TRUE(t.CheckTask().ok());
  absl::Status s = t.RenderTemplateAndInit(globals);
  EXPECT_TRUE(s.ok()) << s;
  // Run is expected to return OK even for a dial that fails: refused connections, timeouts and
  // unmet rules show up in the "status" tag and "fail_reason", not in this status.
  EXPECT_TRUE(t.Run().ok());
  return t.GetResults();
}

// Reused wherever the rule itself is not the point, because CheckTask turns down a task that has
// neither a rule nor a script. Text appended to it has to start with a comma.
constexpr char kStatus200[] = R"("success_when":[{"status_code":[{"is":"200"}]}])";

TEST(HTTPTask, OKRunReportsTagsPhasesAndMessage) {
  StandInServer server;
  server.Script("/ok", {ScriptedReply{200, {{"X-Id", "7"}}, "hello"}});
  auto t = NewHTTP(TaskJSON(server.URL() + "/ok", kStatus200));
  ASSERT_NE(t, nullptr);
  Result r = RunOnce(*t);
  EXPECT_EQ(r.tags["status"], "OK");
  EXPECT_EQ(r.tags["name"], "probe");
  // The tag repeats the configured method, which is empty here, while the server sees the default
  // GET, as checked below.
  EXPECT_EQ(r.tags["method"], "");
  EXPECT_EQ(r.tags["dest_ip"], "127.0.0.1");
  EXPECT_EQ(r.tags["proto"], "HTTP/1.1");
  EXPECT_EQ(r.tags["status_code_string"], "200 OK");
  EXPECT_EQ(r.tags["status_code_class"], "2xx");
  EXPECT_EQ(ResultField<int64_t>(r, "success"), 1);
  EXPECT_EQ(ResultField<int64_t>(r, "status_code"), 200);
  EXPECT_EQ(ResultField<int64_t>(r, "response_body_size"), 5);
  EXPECT_EQ(r.fields.count("fail_reason"), 0u);
  // The whole string is compared, so headers the client adds by itself, such as Connection, must
  // stay out of "request_header".
  EXPECT_EQ(ResultField<std::string>(r, "message"),
            R"({"request_body":{},"request_header":{},"status":"OK"})");
  EXPECT_EQ(t->MetricName(), "http_dial_testing");
  EXPECT_EQ(t->Class(), "HTTP");

  std::vector<net::testing::RecordedRequest> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(net::HeaderValue(got[0].headers, "Connection").value_or(""), "close");
}

TEST(HTTPTask, PhaseTimesAddUpAndFirstByteWaitsForTheServer) {
  StandInServer server;
  const absl::Duration delay = absl::Milliseconds(30);
  ScriptedReply slow{200, {}, "x"};
  slow.delay = delay;
  server.Script("/slow", {slow});
  auto t = NewHTTP(TaskJSON(server.URL() + "/slow", kStatus200));
  ASSERT_NE(t, nullptr);
  Result r = RunOnce(*t);
  double total = static_cast<double>(ResultField<int64_t>(r, "response_time"));
  double ttfb = ResultField<double>(r, "response_ttfb");
  // Times are in microseconds: the 30 ms delay makes the first byte arrive after 30000 at the
  // earliest.
  EXPECT_GE(ttfb, absl::ToDoubleMicroseconds(delay));
  EXPECT_GT(ResultField<double>(r, "response_connection"), 0);
  EXPECT_EQ(ResultField<double>(r, "response_ssl"), 0);  // plain HTTP has no handshake
  EXPECT_LE(ResultField<double>(r, "response_dns") + ttfb, total);
  // The total is a whole number while the phases are doubles, so the extra 1 makes up for a
  // fraction lost in the total.
  EXPECT_LE(ttfb + ResultField<double>(r, "response_download"), total + 1);
}

TEST(HTTPTask, RequestOptionsReachTheServer) {
  StandInServer server;
  // No reply is scripted for /echo, so the OK status below also depends on the server answering
  // 200 by default.
  auto t = NewHTTP(TaskJSON(
      server.URL() + "/echo",
      absl::StrCat(
          R"("method":"POST",)", kStatus200,
          R"(,"advance_options":{"request_options":{"headers":{"x-api-key":"k1","Host":"example.test"},
      "cookies":"a=1; b=2","auth":{"username":"u","password":"p"}},
      "request_body":{"body_type":"None","body":"payload"}})")));
  ASSERT_NE(t, nullptr);
  Result r = RunOnce(*t);
  EXPECT_EQ(r.tags["status"], "OK");
  std::vector<net::testing::RecordedRequest> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  const net::Headers& h = got[0].headers;
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, "payload");
  EXPECT_EQ(net::HeaderValue(h, "X-Api-Key").value_or(""), "k1");
  EXPECT_EQ(net::HeaderValue(h, "Host").value_or(""), "example.test");
  EXPECT_EQ(net::HeaderValue(h, "Cookie").value_or(""), "a=1; b=2");
  // "dTpw" is the base64 form of "u:p", the username and password joined by a colon.
  EXPECT_EQ(net::HeaderValue(h, "Authorization").value_or(""), "Basic dTpw");
  // The body type "None" is sent as the content type unchanged.
  EXPECT_EQ(net::HeaderValue(h, "Content-Type").value_or(""), "None");
  bool canonical = false;
  // An exact comparison of names, to pin the spelling on the wire: the JSON says "x-api-key" and
  // the server must see "X-Api-Key".
  for (const auto& [k, v] : h) canonical |= (k == "X-Api-Key");
  EXPECT_TRUE(canonical);
  // The message keeps the header spelling of the JSON, in byte order with capitals first. The
  // cookies and the Authorization header do not appear in it.
  EXPECT_EQ(ResultField<std::string>(r, "message"),
            R"({"request_body":{"body_type":"None","body":"payload"},)"
            R"("request_header":{"Content-Type":"None","Host":"example.test","x-api-key":"k1"},)"
            R"("status":"OK"})");
}

TEST(HTTPTask, RedirectsFollowedUnlessTurnedOff) {
  StandInServer server;
  server.Script("/from", {ScriptedReply{302, {{"Location", "/to"}}, ""}});
  server.Script("/to", {ScriptedReply{200, {}, "there"}});
  struct RedirectCase {
    std::string options;
    int64_t code;
  };
  // Leaving the option out counts as following. When it is off, the 302 itself is the final
  // response.
  const RedirectCase cases[] = {
      {"", 200},
      {R"(,"advance_options":{"request_options":{"follow_redirect":true}})", 200},
      {R"(,"advance_options":{"request_options":{"follow_redirect":false}})", 302},
  };
  for (const RedirectCase& c : cases) {
    auto t = NewHTTP(TaskJSON(server.URL() + "/from", kStatus200 + c.options));
    ASSERT_NE(t, nullptr);
    Result r = RunOnce(*t);
    EXPECT_EQ(ResultField<int64_t>(r, "status_code"), c.code) << c.options;
  }
}

TEST(HTTPTask, SuccessLogic) {
  StandInServer server;
  server.Script("/x", {ScriptedReply{404, {{"X-Kind", "probe"}}, "not here"}});
  // The scripted reply meets one rule and misses the other: "not here" contains "here", but 404 is
  // not 200. The outcome therefore depends on the logic alone.
  const std::string rules =
      R"("success_when":[{"status_code":[{"is":"200"}],"body":[{"contains":"here"}]}])";
  struct LogicCase {
    std::string extra;
    std::string status;
    std::string reason;  // "<none>" when no fail_reason
  };
  const LogicCase cases[] = {
      {R"(,"success_when_logic":"or")", "OK", "<none>"},
      {R"(,"success_when_logic":"and")", "FAIL", "HTTP status: 404, is not equal to 200"},
  };
  for (const LogicCase& c : cases) {
    auto t = NewHTTP(TaskJSON(server.URL() + "/x", rules + c.extra));
    ASSERT_NE(t, nullptr);
    Result r = RunOnce(*t);
    EXPECT_EQ(r.tags["status"], c.status) << c.extra;
    auto it = r.fields.find("fail_reason");
    std::string reason = it == r.fields.end() ? "<none>" : std::get<std::string>(it->second);
    // An empty substring matches any text, so for the passing case this line proves nothing and
    // the exact comparison after it decides.
    EXPECT_THAT(reason, HasSubstr(c.reason == "<none>" ? "" : "404")) << c.extra;
    if (c.reason == "<none>") { EXPECT_EQ(reason, "<none>"); }
  }
}

TEST(HTTPTask, HeaderRuleAndZeroResponseTimeLimit) {
  StandInServer server;
  server.Script("/h", {ScriptedReply{200, {{"X-Kind", "probe"}}, ""}});
  {
    auto t = NewHTTP(TaskJSON(server.URL() + "/h",
                              R"("success_when":[{"header":{"x-kind":[{"is":"other"}]}}])"));
    Result r = RunOnce(*t);
    EXPECT_EQ(r.tags["status"], "FAIL");
    // The reason names the header as the rule spells it, "x-kind", and not as the reply did.
    EXPECT_THAT(ResultField<std::string>(r, "fail_reason"), HasSubstr("HTTP header `x-kind'"));
  }
  {
    // A zero limit is never checked, so "or" logic with nothing else fails
    // with an empty reason.
    auto t =
        NewHTTP(TaskJSON(server.URL() + "/h",
                         R"("success_when_logic":"or","success_when":[{"response_time":"0s"}])"));
    Result r = RunOnce(*t);
    EXPECT_EQ(r.tags["status"], "FAIL");
    EXPECT_EQ(ResultField<std::string>(r, "fail_reason"), "");
  }
}

TEST(HTTPTask, FailureMessageCutsTheBodyAndNotSaveHidesIt) {
  StandInServer server;
  server.Script("/big", {ScriptedReply{500, {}, std::string(20000, 'b')}});
  auto t = NewHTTP(TaskJSON(server.URL() + "/big", kStatus200));
  Result r = RunOnce(*t);
  std::string msg = ResultField<std::string>(r, "message");
  // The message holds the first 10240 bytes of the body followed by "...", while
  // "response_body_size" still reports the full 20000.
  EXPECT_THAT(msg,
              HasSubstr(absl::StrCat("\"response_body\":\"", std::string(10240, 'b'), "...\"")));
  EXPECT_THAT(msg, HasSubstr("\"response_header\":{"));
  EXPECT_EQ(ResultField<int64_t>(r, "response_body_size"), 20000);

  // With not_save the same failure keeps its reason in the message but loses the response body.
  auto hidden = NewHTTP(
      TaskJSON(server.URL() + "/big",
               absl::StrCat(kStatus200, R"(,"advance_options":{"secret":{"not_save":true}})")));
  msg = ResultField<std::string>(RunOnce(*hidden), "message");
  EXPECT_THAT(msg, HasSubstr("\"fail_reason\":"));
  EXPECT_THAT(msg, ::testing::Not(HasSubstr("response_body")));
}

TEST(HTTPTask, OversizedBodyEndsTheRun) {
  StandInServer server;
  // One byte more than the limit of 1024 set below, so the boundary itself is tested.
  server.Script("/huge", {ScriptedReply{200, {}, std::string(1025, 'z')}});
  auto t = NewHTTP(TaskJSON(server.URL() + "/huge", kStatus200));
  ASSERT_NE(t, nullptr);
  t->SetMaxBodySize(1024);
  Result r = RunOnce(*t);
  EXPECT_EQ(r.tags["status"], "FAIL");
  // The server did answer 200, but a body over the limit ends the run as a failure without a
  // status code field.
  EXPECT_EQ(r.fields.count("status_code"), 0u);
  EXPECT_FALSE(ResultField<std::string>(r, "fail_reason").empty());
}

TEST(HTTPTask, ServerThatNeverAnswersEndsAtTheTimeout) {
  StandInServer server;
  ScriptedReply late{200, {}, ""};
  // Far beyond both the 50 ms timeout and the 30 s bound checked below, so a run that waited for
  // the reply could not pass.
  late.delay = absl::Seconds(60);
  server.Script("/late", {late});
  auto t = NewHTTP(
      TaskJSON(server.URL() + "/late",
               absl::StrCat(kStatus200, R"(,"advance_options":{"request_timeout":"50ms"})")));
  absl::Time start = absl::Now();
  Result r = RunOnce(*t);
  EXPECT_LT(absl::Now() - start, absl::Seconds(30));  // long before the answer, even under load
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_FALSE(ResultField<std::string>(r, "fail_reason").empty());
}

TEST(HTTPTask, RefusedConnectionFails) {
  int port;
  {
    // The server exists just long enough to obtain a port. When the block ends it is destroyed,
    // and a connection to that port finds no listener.
    StandInServer gone;
    port = gone.port();
  }
  auto t = NewHTTP(TaskJSON(absl::StrCat("http://127.0.0.1:", port, "/"), kStatus200));
  Result r = RunOnce(*t);
  EXPECT_EQ(r.tags["status"], "FAIL");
  // Failure is reported as -1, not 0; a successful run gives 1.
  EXPECT_EQ(ResultField<int64_t>(r, "success"), -1);
  EXPECT_EQ(r.fields.count("status_code"), 0u);
  EXPECT_FALSE(ResultField<std::string>(r, "fail_reason").empty());
  EXPECT_THAT(ResultField<std::string>(r, "message"), ::testing::Not(HasSubstr("response_body")));
}

TEST(HTTPTask, TLSWithTestCAAndSkipVerify) {
  // Locals are destroyed in reverse order, so the directory outlives the server that was given the
  // certificate.
  base::TestTempDir dir;
  net::testing::TestCert cert = net::testing::MakeTestCert(dir.path().string());
  StandInServer server(&cert);
  // A JSON string may not contain raw line breaks, so each newline of the PEM text becomes a
  // backslash and an "n" before it is pasted into the options.
  std::string ca = absl::StrReplaceAll(cert.cert_pem, {{"\n", "\\n"}});
  struct TLSCase {
    std::string options;
    std::string status;
  };
  // The same server is judged three ways: by the system roots, by the CA handed over in the task,
  // and with verification turned off.
  const TLSCase cases[] = {
      {"", "FAIL"},  // the test CA is not among the system roots
      {absl::StrCat(R"(,"advance_options":{"certificate":{"ca":")", ca, "\"}}"), "OK"},
      {R"(,"advance_options":{"certificate":{"ignore_server_certificate_error":true}})", "OK"},
  };
  for (const TLSCase& c : cases) {
    auto t = NewHTTP(TaskJSON(server.URL() + "/", kStatus200 + c.options));
    ASSERT_NE(t, nullptr);
    Result r = RunOnce(*t);
    EXPECT_EQ(r.tags["status"], c.status) << c.options << ResultField<std::string>(r, "message");
    if (c.status == "OK") {
      EXPECT_GT(ResultField<double>(r, "response_ssl"), 0);
    }
  }
}

// The certificate's notAfter as the openssl tool reads it.
absl::Time OpenSSLNotAfter(const std::string& cert_file) {
  // Asks a separate tool for the end date, so the value reported by the task is compared with an
  // independent reading. The openssl command must be on the path.
  std::string cmd = "openssl x509 -noout -enddate -in " + cert_file;
  FILE* p = popen(cmd.c_str(), "r");
  char line[256] = {};
  if (p == nullptr || fgets(line, sizeof line, p) == nullptr) ADD_FAILURE() << cmd;
  if (p != nullptr) pclose(p);
  // sizeof counts the closing NUL, hence the minus one: 9 characters are skipped. Stripping
  // removes the newline that fgets keeps.
  std::string text(absl::StripAsciiWhitespace(std::string(line).substr(sizeof("notAfter=") - 1)));
  absl::Time t;
  std::string err;
  // "GMT" in the format is literal text. With no offset given, ParseTime takes the fields as UTC,
  // which is the same time.
  EXPECT_TRUE(absl::ParseTime("%b %e %H:%M:%S %Y GMT", text, &t, &err)) << text << err;
  return t;
}

TEST(HTTPTask, CertificateEndAndDaysLeft) {
  base::TestTempDir dir;
  net::testing::TestCert cert = net::testing::MakeTestCert(dir.path().string());
  StandInServer server(&cert);
  const absl::Time end = OpenSSLNotAfter(cert.cert_file);
  struct DaysCase {
    absl::Duration now_from_end;
    int64_t days;
  };
  // Days are cut toward zero, not rounded down. 36 hours past the end is -1.5 days and gives -1,
  // 12 hours past is -0.5 and gives 0, and 36 hours before is 1.5 and gives 1.
  const DaysCase cases[] = {{absl::Hours(36), -1}, {absl::Hours(12), 0}, {-absl::Hours(36), 1}};
  for (const DaysCase& c : cases) {
    auto t = NewHTTP(TaskJSON(
        server.URL() + "/",
        absl::StrCat(
            kStatus200,
            R"(,"advance_options":{"certificate":{"ignore_server_certificate_error":true}})")));
    ASSERT_NE(t, nullptr);
    // The clock is set before the run. It captures end and c by reference, which is fine because
    // both outlive the task made in this pass of the loop.
    t->SetClock([&] { return end + c.now_from_end; });
    Result r = RunOnce(*t);
    EXPECT_EQ(ResultField<int64_t>(r, "ssl_cert_not_after"), absl::ToUnixMicros(end));
    EXPECT_EQ(ResultField<int64_t>(r, "ssl_cert_expires_in_days"), c.days) << c.now_from_end;
  }
}

TEST(HTTPTask, SecureValueIsSentButNotShown) {
  StandInServer server;
  // The 500 misses the status rule, so the secret is looked for in the output of a failed run,
  // whose message carries more detail.
  server.Script("/s", {ScriptedReply{500, {}, ""}});
  auto t = NewHTTP(TaskJSON(
      server.URL() + "/s",
      absl::StrCat(
          kStatus200,
          R"(,"config_vars":[{"name":"token","value":"s3cr3t","secure":true}],)"
          R"("advance_options":{"request_options":{"headers":{"X-Token":"{{token}}"}}})")));
  ASSERT_NE(t, nullptr);
  Result r = RunOnce(*t);
  std::vector<net::testing::RecordedRequest> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(net::HeaderValue(got[0].headers, "X-Token").value_or(""), "s3cr3t");
  // Goes through every string field, not just "message", so a field added later is covered as
  // well. get_if passes over the numeric ones.
  for (const auto& [k, v] : r.fields) {
    if (const auto* s = std::get_if<std::string>(&v)) {
      EXPECT_THAT(*s, ::testing::Not(HasSubstr("s3cr3t"))) << k;
    }
  }
  // The header stays listed with its value replaced by six asterisks, so a reader can still see
  // that it was sent.
  EXPECT_THAT(ResultField<std::string>(r, "message"), HasSubstr("\"X-Token\":\"******\""));
}

TEST(HTTPTask, MultipartBodyCarriesFieldsAndDecodedFiles) {
  StandInServer server;
  auto t = NewHTTP(TaskJSON(
      server.URL() + "/up",
      absl::StrCat(
          R"("method":"POST",)", kStatus200,
          R"(,"advance_options":{"request_body":{"body_type":"multipart/form-data","form":{"k":"v"},)"
          R"("files":[{"name":"f","content":"aGk=","encoding":"base64","original_file_name":"a.txt"}]}})")));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(RunOnce(*t).tags["status"], "OK");
  std::vector<net::testing::RecordedRequest> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  // The boundary is not known beforehand, so it is cut from the Content-Type header and used to
  // build the expected body.
  std::string type(net::HeaderValue(got[0].headers, "Content-Type").value_or(""));
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  const std::string b = type.substr(prefix.size());
  // Form fields come before files. The file content "aGk=" is decoded to "hi" before sending, and
  // a file without a type is sent as application/octet-stream.
  EXPECT_EQ(
      got[0].body,
      absl::StrCat("--", b, "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--", b,
                   "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
                   "Content-Type: application/octet-stream\r\n\r\nhi\r\n--",
                   b, "--\r\n"));
}

TEST(HTTPTask, BodyBuildingRules) {
  StandInServer server;
  struct BodyCase {
    std::string body;
    std::string sent;        // the body the server got
    std::string failReason;  // a substring; "" for none
  };
  // Content that is not valid base64 passes CheckTask and rendering and fails during the run. An
  // unsupported encoding name is caught earlier, as PreparationErrors shows.
  const BodyCase cases[] = {
      // A form is not encoded for a urlencoded body.
      {R"({"body_type":"application/x-www-form-urlencoded","form":{"a":"1"}})", "", ""},
      {R"({"body_type":"multipart/form-data","files":[{"name":"f","content":"!!","encoding":"base64"}]})",
       "", "failed to decode base64 file content: illegal base64 data at input byte 0"},
  };
  for (const BodyCase& c : cases) {
    auto t = NewHTTP(
        TaskJSON(server.URL() + "/b",
                 absl::StrCat(kStatus200, R"(,"advance_options":{"request_body":)", c.body, "}")));
    ASSERT_NE(t, nullptr);
    Result r = RunOnce(*t);
    if (c.failReason.empty()) {
      EXPECT_EQ(r.tags["status"], "OK") << c.body;
      // Calling back() on an empty vector is undefined, so this check has to stop the test first.
      // The last request is the one that counts, since the cases share a server.
      ASSERT_FALSE(server.Requests().empty());
      EXPECT_EQ(server.Requests().back().body, c.sent);
    } else {
      EXPECT_THAT(ResultField<std::string>(r, "fail_reason"), HasSubstr(c.failReason));
    }
  }
}

// Nothing is sent here: every case ends at CheckTask, so the address in the URL is never dialled.
TEST(HTTPTask, PreparationErrors) {
  struct PrepCase {
    std::string rest, error;
  };
  // The first case has neither rules nor a script. The others have a rule, so that check cannot
  // hide the error they are about.
  const PrepCase cases[] = {
      {"", "no any check rule"},
      {absl::StrCat(kStatus200, R"(,"advance_options":{"request_body":{"body_type":"text/csv"}})"),
       "invalid body type: `text/csv'"},
      {absl::StrCat(kStatus200, R"(,"advance_options":{"request_timeout":"5x"})"),
       "time: unknown unit \"x\" in duration \"5x\""},
      {R"("success_when":[{"response_time":"fast"}])", "time: invalid duration \"fast\""},
      {absl::StrCat(kStatus200,
                    R"(,"advance_options":{"request_body":{"body_type":"multipart/form-data",)"
                    R"("files":[{"name":"f","content":"6869","encoding":"hex"}]}})"),
       "only base64 encoding is supported for file encoding"},
  };
  for (const PrepCase& c : cases) {
    auto t = NewHTTP(TaskJSON("http://127.0.0.1:1/", c.rest));
    ASSERT_NE(t, nullptr);
    absl::Status s = t->CheckTask();
    EXPECT_THAT(std::string(s.message()), HasSubstr(c.error)) << c.rest;
  }
}

TEST(HTTPTask, InvalidURLIsTheRequestError) {
  // The bracket of the IPv6 address is never closed. CheckTask and rendering let this through, so
  // the error becomes the failure reason of the run, and with no response there is no "proto" tag.
  auto t = NewHTTP(TaskJSON("http://[::1", kStatus200));
  ASSERT_NE(t, nullptr);
  Result r = RunOnce(*t);
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_EQ(r.tags.count("proto"), 0u);
  EXPECT_FALSE(ResultField<std::string>(r, "fail_reason").empty());
}

TEST(HTTPTask, RawTaskLeavesOutSecrets) {
  auto t = NewHTTP(TaskJSON(
      "http://h/",
      absl::StrCat(
          kStatus200,
          R"(,"advance_options":{"request_options":{"auth":{"username":"u","password":"pw"}},)"
          R"("certificate":{"private_key":"KEY","ca":"CA"}})")));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->CheckTask().ok());
  // The task is never run: CheckTask is enough for GetResults to fill "task". The username stays
  // in it, while the password and private key are left out.
  std::string task = ResultField<std::string>(t->GetResults(), "task");
  EXPECT_THAT(task, HasSubstr("\"username\":\"u\""));
  EXPECT_THAT(task, ::testing::Not(HasSubstr("pw")));
  EXPECT_THAT(task, ::testing::Not(HasSubstr("KEY")));
}

// The "post_script" member holding `script`.
std::string PostScriptKey(std::string_view script) {
  // The script has quotes and line breaks, so it must be escaped before TaskJSON pastes it in.
  // AppendJsonString supplies the surrounding quotes as well.
  std::string out = R"("post_script":)";
  base::AppendJsonString(&out, script);
  return out;
}

// The value of "n" is large enough to show how numbers are printed: as a variable value it reads
// 1e+06.
constexpr char kTokenBody[] = R"({"token":"t-1","n":1000000,"code":200})";
// Copies three values of the response into vars, then declares failure itself if the token is not
// "t-1".
constexpr char kExtract[] = R"(body = load_json(response["body"])
vars["token"] = body["token"]
vars["n"] = body["n"]
vars["code"] = body["code"]
if body["token"] != "t-1" {
  result["is_failed"] = true
  result["error_message"] = "bad token"
})";

TEST(HTTPTask, PostScriptJudgesTheResponse) {
  struct ScriptCase {
    std::string name, body, script, status, failReason;
  };
  // These tasks have no "success_when", so the verdict rests on the script alone.
  const ScriptCase cases[] = {
      {"script alone passes", kTokenBody, kExtract, "OK", ""},
      {"script declares failure", R"({"token":"other"})", kExtract, "FAIL", "bad token"},
      {"script that does not compile", kTokenBody, "x = (", "FAIL",
       "run pipeline failed: new scripts failed: script, "},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    StandInServer server;
    server.Script("/t", {ScriptedReply{200, {{"Content-Type", "application/json"}}, c.body}});
    auto t = NewHTTP(TaskJSON(server.URL() + "/t", PostScriptKey(c.script)));
    ASSERT_NE(t, nullptr);
    Result r = RunOnce(*t);
    EXPECT_EQ(r.tags["status"], c.status);
    if (c.failReason.empty()) {
      EXPECT_EQ(r.fields.count("fail_reason"), 0u);
      EXPECT_GT(ResultField<double>(r, "response_download"), 0);
    } else {
      EXPECT_THAT(ResultField<std::string>(r, "fail_reason"), HasSubstr(c.failReason));
    }
    // A script that declares failure has still run and leaves a result. One that does not compile
    // leaves none, and the download time stays 0.
    const bool ran = c.status == "OK" || c.failReason == "bad token";
    EXPECT_EQ(t->PostScriptResult().has_value(), ran);
    if (!ran) { EXPECT_EQ(ResultField<double>(r, "response_download"), 0); }
  }
}

TEST(HTTPTask, PostScriptVariablesFeedVariableValues) {
  StandInServer server;
  server.Script("/t", {ScriptedReply{200, {}, kTokenBody}});
  auto t = NewHTTP(TaskJSON(server.URL() + "/t", PostScriptKey(kExtract)));
  ASSERT_NE(t, nullptr);
  // The returned result is not needed, but the run is: it fills the script variables and the
  // response that GetVariableValue works from.
  RunOnce(*t);
  ASSERT_NE(t->GetPostScriptVars(), nullptr);
  // Variables are held as JSON text, so the string keeps its quotes here, while GetVariableValue
  // below returns it without them.
  EXPECT_EQ(t->GetPostScriptVars()->at("token"), R"("t-1")");

  struct VarCase {
    std::string post_script, task_var, value, error;
  };
  // With an empty post_script the value comes from the variables the task's own script has set. A
  // variable with a script of its own gets it run on the stored response, which is how "own"
  // becomes 200.
  const VarCase cases[] = {
      {"", "token", "t-1", ""},
      {"", "n", "1e+06", ""},
      {"", "code", "200", ""},
      {"", "missing", "", "task variable name not found"},
      {"", "", "", "task variable name is empty"},
      {R"(vars["own"] = response["status_code"])", "own", "200", ""},
      {"x = (", "own", "", "run pipeline failed: new scripts failed: script, "},
  };
  for (const VarCase& c : cases) {
    Variable v;
    v.PostScript = c.post_script;
    v.TaskVarName = c.task_var;
    absl::StatusOr<std::string> got = t->GetVariableValue(v);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.status();
      EXPECT_EQ(*got, c.value) << c.task_var;
    } else {
      ASSERT_FALSE(got.ok()) << c.task_var;
      EXPECT_THAT(std::string(got.status().message()), HasSubstr(c.error));
    }
  }
}

TEST(HTTPTask, VariableValueNeedsAScriptAndABody) {
  StandInServer server;
  server.Script("/empty", {ScriptedReply{200, {}, ""}});
  auto withScript = NewHTTP(TaskJSON(server.URL() + "/empty", PostScriptKey("x = 1")));
  auto without = NewHTTP(TaskJSON(server.URL() + "/empty", kStatus200));
  ASSERT_NE(withScript, nullptr);
  ASSERT_NE(without, nullptr);
  RunOnce(*withScript);
  RunOnce(*without);
  Variable v;
  v.TaskVarName = "x";
  // This task lacks both a script and a body, so the message shows that the script is checked
  // first.
  EXPECT_EQ(without->GetVariableValue(v).status().message(), "post_script is empty");
  EXPECT_EQ(withScript->GetVariableValue(v).status().message(),
            "response body or response is empty");
}

TEST(HTTPTask, ProxyCarriesTheRequestAndItsHeaders) {
  StandInServer proxy;
  const std::string proxyURL = "http://u:pw9@" + proxy.URL().substr(7);
  // The .invalid domain is reserved and never resolves, so an OK status means the proxy took the
  // request.
  auto t = NewHTTP(TaskJSON("http://upstream.invalid/p?q=1",
                            absl::StrCat(kStatus200, R"(,"advance_options":{"proxy":{"url":")",
                                         proxyURL, R"(","headers":{"x-via":"dial"}}})")));
  ASSERT_NE(t, nullptr);
  Result r = RunOnce(*t);
  EXPECT_EQ(r.tags["status"], "OK") << ResultField<std::string>(r, "message");
  std::vector<net::testing::RecordedRequest> got = proxy.Requests();
  ASSERT_EQ(got.size(), 1u);
  // A proxy gets the full URL as the request target, not just the path.
  EXPECT_EQ(got[0].target, "http://upstream.invalid/p?q=1");
  EXPECT_EQ(net::HeaderValue(got[0].headers, "X-Via").value_or(""), "dial");
  // The base64 form of "u:pw9", taken from the proxy URL.
  EXPECT_EQ(net::HeaderValue(got[0].headers, "Proxy-Authorization").value_or(""), "Basic dTpwdzk=");
  EXPECT_THAT(ResultField<std::string>(r, "message"), ::testing::Not(HasSubstr("X-Via")));
  const std::string task = ResultField<std::string>(r, "task");
  EXPECT_THAT(task, ::testing::Not(HasSubstr("pw9")));
  EXPECT_THAT(task, HasSubstr("u:xxxxx@"));
}

TEST(HTTPTask, ProxyURLThatDoesNotParse) {
  auto t = NewHTTP(
      TaskJSON("http://h/",
               absl::StrCat(kStatus200, R"(,"advance_options":{"proxy":{"url":"http://[::1"}})")));
  ASSERT_NE(t, nullptr);
  // The parser's message comes back unchanged, and already from CheckTask, whereas a malformed
  // task URL surfaces in the run.
  EXPECT_EQ(t->CheckTask().message(), web::ParseURL("http://[::1").status().message());
}

TEST(HTTPTask, GuardChecksRenderedTargetsRedirectHopsAndProxiedHosts) {
  StandInServer server;
  const std::string port = std::to_string(server.port());
  server.Script("/hop",
                {ScriptedReply{302, {{"Location", "http://127.0.0.1:" + port + "/ok"}}, ""}});
  StandInServer proxy;
  // An empty refused means the run must pass. The two counts are the requests that actually
  // arrive, which shows whether a refusal came before anything was sent.
  struct GuardCase {
    std::string name;
    std::vector<std::string> allowed;
    std::string url, proxy, refused;
    size_t serverRequests, proxyRequests;
  };
  // The first case needs the rendered URL to be checked, as the template hides the address. In the
  // redirect case the first hop arrives and the second is stopped. With a proxy, allowing the
  // proxy's address is not enough: the target host must be allowed too, and a refusal comes before
  // the proxy is contacted.
  const GuardCase cases[] = {
      {"internal target from a template",
       {},
       "http://{{host}}:" + port + "/ok",
       "",
       "destination refused: 127.0.0.1",
       0,
       0},
      {"allowed host", {"localhost"}, "http://localhost:" + port + "/ok", "", "", 1, 0},
      {"redirect to a refused host",
       {"localhost"},
       "http://localhost:" + port + "/hop",
       "",
       "destination refused: 127.0.0.1",
       1,
       0},
      {"proxied target",
       {"127.0.0.1"},
       "http://localhost/",
       proxy.URL(),
       "destination refused: localhost",
       0,
       0},
      {"allowed proxied target",
       {"127.0.0.1", "localhost"},
       "http://localhost/",
       proxy.URL(),
       "",
       0,
       1},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by the cases, so its count is compared as a difference.
    const size_t before = server.RequestCount();
    std::string rest =
        absl::StrCat(kStatus200, R"(,"config_vars":[{"name":"host","value":"127.0.0.1"}])");
    if (!c.proxy.empty()) {
      absl::StrAppend(&rest, R"(,"advance_options":{"proxy":{"url":")", c.proxy, R"("}})");
    }
    auto t = NewHTTP(TaskJSON(c.url, rest));
    ASSERT_NE(t, nullptr);
    net::DestinationRules rules;
    rules.allowed_hosts = c.allowed;
    t->SetDestinationGuard(std::make_shared<net::DestinationGuard>(rules, nullptr));
    Result r = RunOnce(*t);
    if (c.refused.empty()) {
      EXPECT_EQ(r.tags["status"], "OK") << ResultField<std::string>(r, "message");
    } else {
      EXPECT_EQ(r.tags["status"], "FAIL");
      EXPECT_THAT(ResultField<std::string>(r, "fail_reason"), HasSubstr(c.refused));
    }
    EXPECT_EQ(server.RequestCount() - before, c.serverRequests);
    // This is a running total, unlike the server's count. It works because the one case that
    // reaches the proxy comes last; a case added after it would start from 1.
    EXPECT_EQ(proxy.RequestCount(), c.proxyRequests);
  }
}

}  // namespace
}  // namespace qv::dialtest
