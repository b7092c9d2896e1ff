/*
 * Runs the task against a Node script whose path selects its behaviour, and compares the tags and
 * fields of the result with what the peer reports it received. Most tests build a task with NewWS,
 * run it with RunChecked and read fields through Text. Tests on the fixtures are skipped when the
 * peer cannot be used; the plain TEST cases need no server, as they stop at preparation, at a
 * refused scheme or at encoding. The TLS fixture creates its own certificate and makes the client
 * trust it through the environment.
 */
#include "dialtest/websocket_task.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "absl/strings/str_cat.h"
#include "dialtest/kinds.h"
#include "dialtest/testing/node_peer.h"
#include "dialtest/testing/run_task.h"
#include "gtest/gtest.h"
#include "net/peer_cert.h"
#include "net/testing/stand_in_server.h"

namespace qv::dialtest {
namespace websocket_task_test {

using testing::NodePeer;

// The downcast relies on NewTask returning the object passed to it. A failure is recorded and
// gives a null pointer, which callers must not dereference.
std::unique_ptr<WebsocketTask> NewWS(const std::string& json) {
  absl::StatusOr<std::unique_ptr<TaskChild>> t = NewTask(json, std::make_unique<WebsocketTask>());
  EXPECT_TRUE(t.ok()) << t.status();
  if (!t.ok()) return nullptr;
  return std::unique_ptr<WebsocketTask>(static_cast<WebsocketTask*>(t->release()));
}

// A missing field reads as "<absent>", so a comparison can tell it from an empty string. Numbers
// come back as decimal text; a value that is neither string nor int64 would throw.
std::string Text(const Result& r, const std::string& field) {
  auto it = r.fields.find(field);
  if (it == r.fields.end()) return "<absent>";
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::to_string(std::get<int64_t>(it->second));
}

// A task on `url` with the keys in `rest` (success_when given by default).
std::string TaskJSON(const std::string& url, const std::string& rest = "") {
  // If `rest` mentions success_when it is used alone, otherwise a limit of 10 s is put in front of
  // it. That limit is wide enough for a local peer, so tests on other matters need no rule of
  // their own.
  std::string keys = rest.find("success_when") == std::string::npos
                         ? absl::StrCat(R"("success_when":[{"response_time":[{"target":"10s"}]}])",
                                        rest.empty() ? "" : ",", rest)
                         : rest;
  return absl::StrCat(R"({"name":"ws","url":")", url, R"(","message":"ping",)", keys, "}");
}

class WebsocketTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running.
    if (std::string why = testing::MissingNodePeer({"ws"}); !why.empty()) GTEST_SKIP() << why;
  }
  std::string URL(const NodePeer& p, const std::string& path, const std::string& scheme = "ws") {
    return absl::StrCat(scheme, "://127.0.0.1:", p.port(), path);
  }
};

TEST_F(WebsocketTaskTest, EchoesOverPlainWebsocket) {
  NodePeer peer("src/dialtest/testdata/ws_server.js", {});
  ASSERT_GT(peer.port(), 0);
  // One rule of each sort. The header rule uses a lower-case name to show that matching ignores
  // case, and the proto tag shows that a configured tag replaces the default.
  auto t = NewWS(TaskJSON(URL(peer, "/echo?x=1"),
                          R"("success_when":[{"response_time":[{"target":"10s"}],)"
                          R"("response_message":[{"is":"ping"}],"header":{"x-oracle":[{"is":"ws"}]}}],)"
                          R"("tags":{"proto":"mine"})"));
  ASSERT_NE(t, nullptr);
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "OK") << Text(r, "fail_reason");
  EXPECT_EQ(r.tags["proto"], "mine");
  EXPECT_EQ(r.tags["url"], URL(peer, "/echo?x=1"));
  EXPECT_EQ(Text(r, "success"), "1");
  EXPECT_EQ(Text(r, "response_message"), "ping");
  EXPECT_EQ(Text(r, "sent_message"), "ping");
  EXPECT_EQ(Text(r, "response_time"), Text(r, "response_time_with_dns"));
  // A passing run's message holds the time and nothing else, in particular no response headers.
  EXPECT_EQ(Text(r, "message"), absl::StrCat(R"({"response_time":)", Text(r, "response_time"), "}"));
  EXPECT_EQ(Text(r, "ssl_cert_not_after"), "<absent>");
  // The peer writes a line per event, in order: the message first, then the close frame with its
  // status.
  EXPECT_EQ(peer.NextLine(), R"({"path":"/echo","received":"ping"})");
  // The client's close frame, written before it hung up.
  EXPECT_EQ(peer.NextLine(), R"({"path":"/echo","close":1000})");
}

TEST_F(WebsocketTaskTest, SendsHostAuthAndHeadersAsConfigured) {
  struct Case {
    const char* name;
    const char* advance;  // advance_options
    std::vector<std::string> want;     // "Name: value" lines that must be sent
    std::vector<std::string> absent;   // header names that must not be sent
  };
  // The wanted lines are compared byte for byte, so they also pin the spelling of the names.
  // "YWw6cHc=" is the base64 form of "al:pw".
  const Case cases[] = {
      {"host is the bare host name", R"({})", {"Host: 127.0.0.1"}, {"Authorization"}},
      {"configured names keep their spelling",
       R"({"request_options":{"headers":{"x-MiXed-Case":"v1","Host":"example.test"}}})",
       {"x-MiXed-Case: v1", "Host: example.test"}, {}},
      {"basic auth", R"({"auth":{"username":"al","password":"pw"}})",
       {"Authorization: Basic YWw6cHc="}, {}},
      {"auth replaces a configured Authorization",
       R"({"request_options":{"headers":{"Authorization":"mine"}},"auth":{"username":"al","password":"pw"}})",
       {"Authorization: Basic YWw6cHc="}, {}},
      {"user without password sends no auth", R"({"auth":{"username":"al"}})", {}, {"Authorization"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer for each case keeps one connection's output out of the next.
    NodePeer peer("src/dialtest/testdata/ws_server.js", {});
    auto t = NewWS(TaskJSON(URL(peer, "/headers"), absl::StrCat(R"("advance_options":)", c.advance)));
    Result r = testing::RunChecked(*t);
    ASSERT_EQ(r.tags["status"], "OK") << Text(r, "fail_reason");
    // rawHeaders is a flat list: name, value, name, value...
    nlohmann::json got = nlohmann::json::parse(Text(r, "response_message"));
    std::vector<std::string> lines;
    // The step of 2 walks name and value pairs, and the i + 1 bound stops before an odd last
    // entry.
    for (size_t i = 0; i + 1 < got["headers"].size(); i += 2) {
      lines.push_back(absl::StrCat(got["headers"][i].get<std::string>(), ": ",
                                   got["headers"][i + 1].get<std::string>()));
    }
    EXPECT_EQ(got["url"], "/headers");
    for (const std::string& w : c.want) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
    }
    for (const std::string& name : c.absent) {
      // rfind with position 0 can match only at the start of the line, so a result of 0 means the
      // header was sent.
      for (const std::string& l : lines) EXPECT_NE(l.rfind(name + ":", 0), 0u) << l;
    }
  }
}

TEST_F(WebsocketTaskTest, ServersThatNeverAnswerEndAtTheDeadlineWithTheReadError) {
  struct Case {
    const char* path;
    const char* error;  // part of the request error
  };
  // Three ways to get no reply after a good upgrade: the silent peer runs into the 1 s timeout,
  // the dropped connection ends the stream, and a close frame ends the read as closed.
  const Case cases[] = {
      {"/silent", "timeout"},
      {"/drop", "End of file"},
      {"/closeframe", "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    NodePeer peer("src/dialtest/testdata/ws_server.js", {});
    // The default 10 s limit is met by the connection time here, so the failure can come only from
    // the read error.
    auto t = NewWS(TaskJSON(URL(peer, c.path), R"("advance_options":{"request_options":{"timeout":"1s"}})"));
    Result r = testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], "FAIL");
    const std::string reason = Text(r, "fail_reason");
    EXPECT_NE(reason.find(c.error), std::string::npos) << reason;
    EXPECT_EQ(Text(r, "response_message"), "");
    EXPECT_NE(Text(r, "response_time"), "0");  // the connection was made
    nlohmann::json msg = nlohmann::json::parse(Text(r, "message"));
    EXPECT_EQ(msg["fail_reason"], reason);
    // The upgrade succeeded, so the failure message carries its headers under their canonical
    // names.
    EXPECT_EQ(msg["response_header"]["X-Oracle"], nlohmann::json::array({"ws"}));
    EXPECT_EQ(msg["response_header"]["Upgrade"], nlohmann::json::array({"websocket"}));
  }
}

TEST_F(WebsocketTaskTest, FailedDialAfterASuccessfulRunKeepsNothingOfIt) {
  auto peer = std::make_unique<NodePeer>("src/dialtest/testdata/ws_server.js", std::vector<std::string>{});
  auto t = NewWS(TaskJSON(URL(*peer, "/echo")));
  Result first = testing::RunChecked(*t);
  ASSERT_EQ(first.tags["status"], "OK");
  // The task keeps its prepared address and port, so the next run dials the same place and finds
  // no listener.
  peer.reset();  // the port now refuses
  // The run itself succeeds: a refused connection shows up as text in the result and not as a
  // status.
  EXPECT_TRUE(t->Run().ok());
  Result r = t->GetResults();
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_NE(Text(r, "fail_reason").find("refused"), std::string::npos) << Text(r, "fail_reason");
  EXPECT_EQ(Text(r, "response_message"), "");
  // Zero shows that neither the first run's connection time nor any lookup time is carried over.
  EXPECT_EQ(Text(r, "response_time"), "0");
  EXPECT_EQ(Text(r, "message").find("response_header"), std::string::npos);
}

TEST_F(WebsocketTaskTest, SecureVariablesAreSentButNeverShown) {
  NodePeer peer("src/dialtest/testdata/ws_server.js", {});
  // The variable stands in the URL's query and in the message, so both have to be rendered for the
  // run and masked in the result.
  const std::string json =
      absl::StrCat(R"({"url":")", URL(peer, "/echo"), R"(?k={{tok}}","message":"token={{tok}}",)",
                   R"("config_vars":[{"name":"tok","value":"s3cr3t","secure":true}],)",
                   R"("success_when":[{"response_message":[{"contains":"s3cr3t"}]}]})");
  auto t = NewWS(json);
  // The rule looks for the real value in the echo, so an OK status shows that judging sees the
  // unmasked text.
  Result r = testing::RunChecked(*t);
  ASSERT_EQ(r.tags["status"], "OK") << Text(r, "fail_reason") << " " << r.tags["url"];
  EXPECT_EQ(peer.NextLine(), R"({"path":"/echo","received":"token=s3cr3t"})");
  for (const auto& [k, v] : r.tags) EXPECT_EQ(v.find("s3cr3t"), std::string::npos) << k;
  for (const auto& [k, v] : r.fields) {
    // Only string fields can hold the value, so the numeric ones are passed over.
    if (const auto* s = std::get_if<std::string>(&v)) {
      EXPECT_EQ(s->find("s3cr3t"), std::string::npos) << k << ": " << *s;
    }
  }
  EXPECT_EQ(Text(r, "sent_message"), "token=******");
}

class WebsocketTLSTest : public WebsocketTaskTest {
 protected:
  void SetUp() override {
    WebsocketTaskTest::SetUp();
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / absl::StrCat("qv_ws_tls_", getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Without this, later tests in the same process would look for a certificate file that is
    // about to be deleted.
    unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(dir_);
  }
  // A self-signed certificate for `names` (a subjectAltName text), trusted
  // by the client from now on.
  std::pair<std::string, std::string> Cert(const std::string& san, int days) {
    const std::string crt = (dir_ / "s.crt").string(), key = (dir_ / "s.key").string();
    const std::string cmd = absl::StrCat(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days ", days,
        " -subj /CN=test -addext subjectAltName=", san, " -keyout ", key, " -out ", crt,
        " >/dev/null 2>&1");
    // Needs the openssl command on the path; its output is discarded, so the exit status is the
    // only sign of trouble.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // OpenSSL's default verify paths honour this variable. The exchange builds a new TLS context
    // for each run, so the setting takes effect from the next run on.
    setenv("SSL_CERT_FILE", crt.c_str(), 1);
    return {crt, key};
  }
  std::filesystem::path dir_;
};

TEST_F(WebsocketTLSTest, ReportsTheCertificateOfAVerifiedServer) {
  // The URL names an address, so the certificate has to list it as an IP entry for the host check
  // to succeed.
  auto [crt, key] = Cert("IP:127.0.0.1", 11);
  NodePeer peer("src/dialtest/testdata/ws_server.js", {crt, key});
  auto t = NewWS(TaskJSON(URL(peer, "/echo", "wss")));
  std::ifstream in(crt);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The expected end is read from the certificate file itself, independently of the TLS
  // connection.
  const std::optional<absl::Time> end = net::PemCertNotAfter(pem);
  ASSERT_TRUE(end.has_value());
  // 24 * 10 + 12 is 252 hours before the end, and the half day shows that the field counts whole
  // days: 10.5 gives 10.
  t->SetClock([&] { return *end - absl::Hours(24 * 10 + 12); });  // 10.5 days left
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "OK") << Text(r, "fail_reason");
  EXPECT_EQ(Text(r, "response_message"), "ping");
  EXPECT_EQ(Text(r, "ssl_cert_not_after"), std::to_string(absl::ToUnixMicros(*end)));
  EXPECT_EQ(Text(r, "ssl_cert_expires_in_days"), "10");
}

TEST_F(WebsocketTLSTest, CertificateForAnotherHostFailsTheDial) {
  // This certificate is trusted like the other one, so only the name can make the verification
  // fail.
  auto [crt, key] = Cert("DNS:other.test", 2);
  NodePeer peer("src/dialtest/testdata/ws_server.js", {crt, key});
  auto t = NewWS(TaskJSON(URL(peer, "/echo", "wss")));
  Result r = testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_NE(Text(r, "fail_reason").find("certificate verify failed"), std::string::npos)
      << Text(r, "fail_reason");
  // A failed TLS handshake counts as a failed dial, hence no time is reported.
  EXPECT_EQ(Text(r, "response_time"), "0");
}

TEST(WebsocketTaskPrepareTest, FillsTheDefaultPortOfTheScheme) {
  struct Case {
    const char* url;
    const char* dialled;
  };
  // The cases cover an IPv6 literal that must keep its brackets, a port that is kept, a bare colon
  // that counts as no port, and a scheme without a default port.
  const Case cases[] = {
      {"wss://example.test/x", "example.test:443"},
      {"ws://example.test", "example.test:80"},
      {"wss://[2001:db8::1]/", "[2001:db8::1]:443"},
      {"ws://example.test:8080/", "example.test:8080"},
      {"ws://example.test:/", "example.test:80"},
      {"http://example.test/", "example.test:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = NewWS(TaskJSON(c.url));
    // This holds for the http case as well: preparing does not look at the scheme, only running
    // does.
    ASSERT_TRUE(t->RenderTemplateAndInit(nullptr).ok());
    EXPECT_EQ(t->DialHost(), c.dialled);
  }
}

TEST(WebsocketTaskPrepareTest, RejectsBadSettings) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Where the fault lies elsewhere, [{}] supplies a rule so that "no any check rule" does not come
  // first. The last case has an unclosed template and fails in rendering, before init.
  const Case cases[] = {
      {R"({"url":"ws://h/"})", "no any check rule"},
      {R"({"url":"ws://h/","success_when":[{"response_time":[{"target":""}]}]})",
       R"(time: invalid duration "")"},
      {R"({"url":"ws://h/","success_when":[{}],"advance_options":{"request_options":{"timeout":"x"}}})",
       R"(time: invalid duration "x")"},
      {R"({"url":"ws://h/","success_when":[{"header":{"a":[{"match_regex":"("}]}}]})", "missing )"},
      {R"({"url":"ws://h/{{.nope","success_when":[{}]})", "render url failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto t = NewWS(c.json);
    ASSERT_NE(t, nullptr);
    absl::Status s = t->RenderTemplateAndInit(nullptr);
    EXPECT_NE(std::string(s.message()).find(c.error), std::string::npos) << s;
  }
  // An empty URL is caught by CheckTask, which needs no rendering.
  EXPECT_EQ(NewWS(R"({"message":"m"})")->CheckTask().message(), "URL should not be empty");
}

TEST(WebsocketTaskJudgeTest, LogicDecidesWhatAPassingRuleMeans) {
  // No peer is needed: a URL of another scheme fails before dialling, so
  // the rules below judge an empty run plus that error.
  struct Case {
    const char* name;
    const char* rules;
    const char* status;
    const char* fail_reason;
  };
  // The request error fails the test under both logics, even when a rule passes: the rule that
  // expects "" does match the empty reply. In the last case the rule's reason comes first and the
  // error follows after a semicolon.
  const Case cases[] = {
      {"and: a zero limit is never checked",
       R"("success_when":[{"response_time":[{"target":"0s"}]}])", "FAIL",
       "malformed ws or wss URL"},
      {"or: a zero limit never passes",
       R"("success_when":[{"response_time":[{"target":"0s"}]}],"success_when_logic":"or")", "FAIL",
       "malformed ws or wss URL"},
      {"or: a passing rule does not rescue a request error",
       R"("success_when":[{"response_message":[{"is":""}]}],"success_when_logic":"or")", "FAIL",
       "malformed ws or wss URL"},
      {"and: failing message rule and the error",
       R"("success_when":[{"response_message":[{"is":"x"}]}])", "FAIL",
       "response message: expect to be `x', got `';malformed ws or wss URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Port 1 is not contacted, because run refuses the http scheme before any lookup or dial.
    auto t = NewWS(TaskJSON("http://127.0.0.1:1/", c.rules));
    Result r = testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], c.status);
    EXPECT_EQ(Text(r, "fail_reason"), c.fail_reason);
  }
}

TEST_F(WebsocketTaskTest, OrLogicPassesOnOneRuleAndZeroLimitPassesUnderAnd) {
  struct Case {
    const char* name;
    const char* rules;
    const char* status;
    const char* fail_reason;
  };
  // Here the request succeeds, so the logic alone decides. A zero limit gives neither a reason nor
  // a pass: "and" needs no reasons and is OK, while "or" needs a pass and fails with an empty
  // reason. The last case shows a header that was not sent being compared as empty text.
  const Case cases[] = {
      {"and: only a zero limit", R"("success_when":[{"response_time":[{"target":"0s"}]}])", "OK",
       "<absent>"},
      {"or: only a zero limit",
       R"("success_when":[{"response_time":[{"target":"0s"}]}],"success_when_logic":"or")", "FAIL",
       ""},
      {"or: failing header rule, passing message rule",
       R"("success_when":[{"header":{"X-Oracle":[{"is":"no"}]},"response_message":[{"is":"ping"}]}],)"
       R"("success_when_logic":"or")",
       "OK", "<absent>"},
      {"and: a failing header rule",
       R"("success_when":[{"header":{"X-Missing":[{"is":"no"}]}}])", "FAIL",
       "Websocket header `X-Missing': expect to be `no', got `'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodePeer peer("src/dialtest/testdata/ws_server.js", {});
    auto t = NewWS(TaskJSON(URL(peer, "/echo"), c.rules));
    Result r = testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], c.status);
    EXPECT_EQ(Text(r, "fail_reason"), c.fail_reason);
  }
}

TEST(WebsocketTaskRawTest, RawTaskLeavesOutThePassword) {
  auto t = NewWS(R"({"name":"n","url":"ws://{{.h}}/","success_when":[{}],)"
                 R"("advance_options":{"auth":{"username":"u","password":"p"}}})");
  // The task is neither rendered nor run here, so the template text must appear as given. The
  // password key is gone, and the empty message and logic are still written.
  EXPECT_EQ(Text(t->GetResults(), "task"),
            R"({"url":"ws://{{.h}}/","message":"","success_when":[{}],)"
            R"("advance_options":{"auth":{"username":"u"}},"success_when_logic":""})");
  RegisterWebsocketKind();
  // The lower-case name finds the kind registered in capitals.
  absl::StatusOr<std::unique_ptr<TaskChild>> k = NewKind("websocket");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ((*k)->Class(), "WEBSOCKET");
  EXPECT_EQ((*k)->MetricName(), "websocket_dial_testing");
  // The host comes out without brackets or port, and without the task having been prepared.
  EXPECT_EQ(NewWS(R"({"url":"wss://[::1]:9/x"})")->GetHostName()->front(), "::1");
}

}  // namespace websocket_task_test
}  // namespace qv::dialtest
