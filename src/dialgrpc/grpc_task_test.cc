/*
 * Runs gRPC dial tasks end to end against a Node server and compares their tags and fields with
 * expected values. The tests with a peer build a task as JSON, adjust it, turn it into a GRPCTask
 * with NewGRPC, run it and read the Result through Text. The fixture starts peers, makes
 * certificates and owns the scratch directory, and skips its tests when the Node packages are
 * missing. The tests declared with TEST need no peer: they cover checking and preparing settings,
 * reading imports and encoding the raw task.
 */
#include "dialgrpc/grpc_task.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/test_source_dir.h"
#include "dialgrpc/proto_import.h"
#include "dialtest/kinds.h"
#include "dialtest/testing/node_peer.h"
#include "dialtest/testing/run_task.h"
#include "gtest/gtest.h"
#include "net/destination_guard.h"

namespace qv::dialgrpc {
namespace grpc_task_test {

using dialtest::testing::NodePeer;
using Json = nlohmann::json;

// A file that can't be opened yields an empty string rather than an error, so a missing proto file
// or certificate shows up only later, in the task that uses it.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The task's proto files: the echo service and the well-known type it
// imports.
Json ProtoFiles() {
  // The keys are import paths, not mere labels. The import check looks each imported path up among
  // them, so the second key must be spelled exactly as echo.proto imports it.
  return Json{{"echo.proto", Slurp(base::TestSourceDir() / "src/dialgrpc/testdata/echo.proto")},
              {"google/protobuf/timestamp.proto",
               Slurp("/usr/include/google/protobuf/timestamp.proto")}};
}

// The downcast relies on NewTask handing back the GRPCTask it was given. A failure is recorded
// with EXPECT because ASSERT can't be used in a function that returns a value; the caller then
// gets null.
std::unique_ptr<GRPCTask> NewGRPC(const Json& j) {
  absl::StatusOr<std::unique_ptr<dialtest::TaskChild>> t =
      dialtest::NewTask(j.dump(), std::make_unique<GRPCTask>());
  EXPECT_TRUE(t.ok()) << t.status();
  if (!t.ok()) return nullptr;
  return std::unique_ptr<GRPCTask>(static_cast<GRPCTask*>(t->release()));
}

// Gives "<absent>" for a missing field, so a test can tell it from an empty one. Integers come
// back as decimal text; a field holding neither a string nor an int64_t makes std::get throw.
std::string Text(const Result& r, const std::string& field) {
  auto it = r.fields.find(field);
  if (it == r.fields.end()) return "<absent>";
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::to_string(std::get<int64_t>(it->second));
}

// A task calling `method` of the echo service with `request`.
Json EchoTask(const std::string& server, const std::string& method, const std::string& request) {
  // The 10 s limit is there because a task needs at least one success rule or a post-script to
  // pass CheckTask. Tests that want another verdict overwrite parts of this JSON before calling
  // NewGRPC.
  return Json{{"name", "g"},
              {"server", server},
              {"success_when", Json::array({Json{{"response_time", "10s"}}})},
              {"advance_options",
               {{"request_options",
                 {{"proto_files",
                   {{"protofiles", ProtoFiles()}, {"full_method", method}, {"request", request}}}}}}}};
}

class GRPCTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs. dir_ is then an
    // empty path, for which remove_all has nothing to delete.
    if (std::string why = dialtest::testing::MissingNodePeer({"@grpc/grpc-js", "@grpc/proto-loader"});
        !why.empty()) {
      GTEST_SKIP() << why;
    }
    // The process ID keeps test processes running at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() / absl::StrCat("qv_grpc_", getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts a server that lives as long as the returned pointer is held. With `tls` empty it speaks
  // plaintext; otherwise the list is the certificate file, the key file and, for mutual TLS, the
  // certificate that client certificates are checked against, in that order.
  std::unique_ptr<NodePeer> Peer(std::vector<std::string> tls = {}) {
    std::vector<std::string> args = {(base::TestSourceDir() / "src/dialgrpc/testdata").string(),
                                     (base::TestSourceDir() / "src/dialgrpc/protos").string()};
    args.insert(args.end(), tls.begin(), tls.end());
    auto p = std::make_unique<NodePeer>("src/dialgrpc/testdata/grpc_server.js", args);
    EXPECT_GT(p->port(), 0);
    return p;
  }
  std::string Server(const NodePeer& p) { return absl::StrCat("127.0.0.1:", p.port()); }

  // A self-signed certificate, key and their paths, for `san`.
  struct Cert {
    std::string crt_file, key_file, crt, key;
  };
  Cert MakeCert(const std::string& name, const std::string& san) {
    Cert c{(dir_ / (name + ".crt")).string(), (dir_ / (name + ".key")).string(), "", ""};
    const std::string cmd = absl::StrCat(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 -subj /CN=",
        name, " -addext subjectAltName=", san, " -keyout ", c.key_file, " -out ", c.crt_file,
        " >/dev/null 2>&1");
    // The command's output is discarded, so the exit status is the only sign of a failure. The
    // files are read only after openssl has finished writing them.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    c.crt = Slurp(c.crt_file);
    c.key = Slurp(c.key_file);
    return c;
  }

  std::filesystem::path dir_;
};

TEST_F(GRPCTaskTest, CallsAMethodOfTheProtoFilesAndMapsJSONBothWays) {
  auto peer = Peer();
  Json j = EchoTask(Server(*peer), "/qvtest.echo.Echo/Say", R"({"text":"hi","repeat":2})");
  // The last two names are distinct JSON keys but the same metadata key in lower case, so the
  // server should see both values under x-merged.
  j["advance_options"]["request_options"]["metadata"] = {{"X-Token", "abc"}, {"x-merged", "1"}, {"X-Merged", "2"}};
  // "hi" repeated twice gives "hihi". The rule is matched against the response text with no blank
  // after the colon, so it also depends on the JSON being compact.
  j["success_when"][0]["body"] = Json::array({Json{{"contains", "\"text\":\"hihi\""}}});
  j["tags"] = {{"proto", "mine"}};
  auto t = NewGRPC(j);
  Result r = dialtest::testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "OK") << Text(r, "fail_reason");
  EXPECT_EQ(r.tags["proto"], "mine");
  EXPECT_EQ(r.tags["method"], "/qvtest.echo.Echo/Say");
  EXPECT_EQ(r.tags["dest_host"], "127.0.0.1");
  Json msg = Json::parse(Text(r, "message"));
  // The response is stored in the message as a string holding JSON, not as a nested object, so it
  // takes a second parse.
  Json response = Json::parse(msg["response"].get<std::string>());
  EXPECT_EQ(response["text"], "hihi");
  EXPECT_EQ(response["kind"], "LOUD");                       // enumerations by name
  EXPECT_EQ(response["at"], "2023-11-14T22:13:20.500Z");     // well-known type form
  EXPECT_EQ(response["metadata"]["x-token"], "abc");         // keys sent in lower case
  // Both values under one key, in no particular order.
  const std::string merged = response["metadata"]["x-merged"];
  EXPECT_TRUE(merged == "1, 2" || merged == "2, 1") << merged;
  EXPECT_EQ(response.contains("peerCert"), false);           // empty fields left out
  EXPECT_EQ(msg["response_time"].get<int64_t>(), std::stoll(Text(r, "response_time")));
  // A plaintext connection has no server certificate, so the expiry field must be left out rather
  // than set to 0.
  EXPECT_EQ(Text(r, "ssl_cert_not_after"), "<absent>");
}

TEST_F(GRPCTaskTest, HealthCheckAsksTheStandardService) {
  struct Case {
    const char* service;
    const char* status;
    const char* fail_reason;
  };
  // In the health-checking protocol an empty service name asks about the server as a whole. An
  // unknown name is answered with a NotFound status, which ends up as the run's error.
  const Case cases[] = {
      {"", "OK", "<absent>"},
      {"echo", "OK", "<absent>"},
      {"nope", "FAIL", "rpc error: code = NotFound desc = unknown service"},
  };
  auto peer = Peer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    Json j = {{"server", Server(*peer)},
              {"success_when", Json::array({Json{{"body", Json::array({Json{{"contains", "SERVING"}}})}}})},
              {"advance_options", {{"request_options", {{"health_check", {{"service", c.service}}}}}}}};
    auto t = NewGRPC(j);
    Result r = dialtest::testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], c.status);
    EXPECT_EQ(Text(r, "fail_reason"), c.fail_reason);
    // This name has no leading slash, while the echo test's tag keeps the slash its full_method
    // was given with. The tag is expected on the failing row as well.
    EXPECT_EQ(r.tags["method"], "grpc.health.v1.Health/Check");
  }
}

TEST_F(GRPCTaskTest, ReflectionFindsTheMethodOnTheServer) {
  struct Case {
    const char* method;
    const char* status;
    const char* fail_reason;  // a prefix
  };
  // A leading slash is optional. The failing rows separate three cases: the service is known but
  // lacks the method, the server doesn't know the service, and the name has no slash to split it
  // at.
  const Case cases[] = {
      {"/qvtest.plain.Plain/Say", "OK", ""},
      {"qvtest.plain.Plain/Say", "OK", ""},
      {"qvtest.plain.Plain/Nope", "FAIL", "method Nope not found in service qvtest.plain.Plain"},
      {"qvtest.plain.Nobody/Say", "FAIL", "rpc error: code = NotFound"},
      {"Say", "FAIL", "invalid full method name: Say"},
  };
  auto peer = Peer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Json j = {{"server", Server(*peer)},
              {"success_when", Json::array({Json{{"body", Json::array({Json{{"contains", "xx"}}})}}})},
              {"advance_options",
               {{"request_options",
                 {{"reflection", {{"full_method", c.method}, {"request", R"({"text":"x","repeat":2})"}}}}}}}};
    auto t = NewGRPC(j);
    Result r = dialtest::testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], c.status) << Text(r, "fail_reason");
    if (std::string(c.status) == "FAIL") {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
      // rest of the text may vary.
      EXPECT_EQ(Text(r, "fail_reason").rfind(c.fail_reason, 0), 0u) << Text(r, "fail_reason");
    }
  }
}

TEST_F(GRPCTaskTest, RunFailuresBecomeTheRequestError) {
  auto peer = Peer();
  struct Case {
    const char* name;
    std::string server;
    const char* method;
    const char* request;
    const char* fail_reason;  // a prefix
  };
  // The empty request of the first row gets as far as the server, whose own status comes back. The
  // last row expects the connection attempt to use up the time limit, so its text speaks of the
  // deadline and not of a refused connection.
  const Case cases[] = {
      {"error status", Server(*peer), "qvtest.echo.Echo/Fail", "",
       "rpc error: code = NotFound desc = no such echo"},
      {"stalled call", Server(*peer), "qvtest.echo.Echo/Stall", "",
       "rpc error: code = DeadlineExceeded"},
      {"unknown JSON key", Server(*peer), "qvtest.echo.Echo/Say", R"({"nope":1})", "invalid message: "},
      {"nobody listening", "127.0.0.1:1", "qvtest.echo.Echo/Say", "",
       "dial grpc server failed: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = EchoTask(c.server, c.method, c.request);
    // Without this the stalled call and the unreachable server would each hold the test for the
    // default 30 s.
    j["advance_options"]["request_options"]["request_timeout"] = "1s";
    auto t = NewGRPC(j);
    Result r = dialtest::testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], "FAIL");
    EXPECT_EQ(Text(r, "fail_reason").rfind(c.fail_reason, 0), 0u) << Text(r, "fail_reason");
    Json msg = Json::parse(Text(r, "message"));
    EXPECT_EQ(msg.size(), 2u) << msg;  // fail_reason and response_time only
  }
}

// Such metadata would make the gRPC library abort the process.
TEST_F(GRPCTaskTest, MetadataGRPCCannotCarryFailsTheRun) {
  auto peer = Peer();
  // The first entry has a blank in the key, the second a line break in the value. Both must be
  // reported with the same "header key" prefix, as an ordinary failed run.
  const Json bad[] = {{{"bad key", "v"}}, {{"x-ok", "line\nbreak"}}};
  for (const Json& md : bad) {
    SCOPED_TRACE(md.dump());
    Json j = EchoTask(Server(*peer), "qvtest.echo.Echo/Say", R"({"text":"x"})");
    j["advance_options"]["request_options"]["metadata"] = md;
    auto t = NewGRPC(j);
    Result r = dialtest::testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], "FAIL");
    EXPECT_EQ(Text(r, "fail_reason").rfind("rpc error: code = Internal desc = header key ", 0), 0u)
        << Text(r, "fail_reason");
  }
}

TEST_F(GRPCTaskTest, TLSWithCAClientCertificateOrNoVerification) {
  Cert server = MakeCert("server", "IP:127.0.0.1");
  Cert client = MakeCert("client", "DNS:client.test");
  Cert stranger = MakeCert("stranger", "DNS:stranger.test");
  struct Case {
    const char* name;
    bool mutual;  // the server asks for a client certificate signed by `client`
    Json certificate;
    const char* status;
  };
  const Case cases[] = {
      {"CA", false, {{"ca", server.crt}}, "OK"},
      {"skip verify", false, {{"ignore_server_certificate_error", true}}, "OK"},
      {"wrong CA", false, {{"ca", stranger.crt}}, "FAIL"},
      {"mutual", true, {{"ca", server.crt}, {"certificate", client.crt}, {"private_key", client.key}}, "OK"},
      {"mutual without a pair", true, {{"ca", server.crt}}, "FAIL"},
      {"plaintext to a TLS server", false, nullptr, "FAIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer takes its TLS files when it starts, so each row gets a server of its own.
    std::vector<std::string> tls = {server.crt_file, server.key_file};
    if (c.mutual) tls.push_back(client.crt_file);
    auto peer = Peer(tls);
    Json j = EchoTask(Server(*peer), "qvtest.echo.Echo/Say", R"({"text":"x"})");
    // A failing case waits out its timeout; a passing one may need a TLS
    // handshake with a peer slowed by a loaded machine.
    bool ok = std::string(c.status) == "OK";
    j["advance_options"]["request_options"]["request_timeout"] = ok ? "20s" : "2s";
    // A null certificate leaves the whole option out, which makes the task connect in plaintext.
    if (!c.certificate.is_null()) j["advance_options"]["certificate"] = c.certificate;
    auto t = NewGRPC(j);
    Result r = dialtest::testing::RunChecked(*t);
    EXPECT_EQ(r.tags["status"], c.status) << Text(r, "fail_reason");
    if (ok) {
      // This includes the skip verify row: the expiry is reported even when the certificate is not
      // verified.
      EXPECT_NE(Text(r, "ssl_cert_not_after"), "<absent>");
      EXPECT_EQ(Text(r, "ssl_cert_expires_in_days"), "2");  // 3 days less a moment
    }
  }
}

TEST_F(GRPCTaskTest, PostScriptJudgesAndSetsVariables) {
  auto peer = Peer();
  Json j = EchoTask(Server(*peer), "qvtest.echo.Echo/Say", R"({"text":"hello"})");
  // With no success rules left, the script alone decides the verdict. The call itself succeeds, so
  // FAIL can come only from is_failed, and the script's error_message becomes the fail reason.
  j["success_when"] = Json::array();
  j["post_script"] =
      "body = load_json(response[\"body\"])\n"
      "vars[\"said\"] = body[\"text\"]\n"
      "result[\"is_failed\"] = true\n"
      "result[\"error_message\"] = \"said \" + body[\"text\"]\n";
  auto t = NewGRPC(j);
  Result r = dialtest::testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_EQ(Text(r, "fail_reason"), "said hello");
  const dialtest::Vars* vars = t->GetPostScriptVars();
  ASSERT_NE(vars, nullptr);
  // Script variables are kept as JSON text, so the string still has its quotes here;
  // GetVariableValue below returns the plain hello.
  EXPECT_EQ(vars->at("said"), "\"hello\"");
  dialtest::Variable v;
  v.TaskVarName = "said";
  EXPECT_EQ(t->GetVariableValue(v).value_or("<error>"), "hello");
}

TEST_F(GRPCTaskTest, NotSaveKeepsTheResponseOutOfTheMessage) {
  auto peer = Peer();
  Json j = EchoTask(Server(*peer), "qvtest.echo.Echo/Say", R"({"text":"x"})");
  j["advance_options"]["secret"] = {{"not_save", true}};
  auto t = NewGRPC(j);
  Result r = dialtest::testing::RunChecked(*t);
  EXPECT_EQ(r.tags["status"], "OK");
  // Comparing the whole text shows that response_time is the only key left, so nothing of the
  // response remains under another name.
  EXPECT_EQ(Text(r, "message"), absl::StrCat(R"({"response_time":)", Text(r, "response_time"), "}"));
}

// A guard whose resolver answers `ip` for every name, refusing internal
// addresses or not.
std::shared_ptr<const net::DestinationGuard> GuardAnswering(std::string ip, bool refuse_internal) {
  // The resolver ignores the name and the deadline and never touches DNS. It holds its own copy of
  // `ip`, since the guard is used after this function returns.
  return std::make_shared<const net::DestinationGuard>(
      net::DestinationRules{.refuse_internal = refuse_internal}, nullptr,
      [ip](std::string_view, absl::Time) {
        return absl::StatusOr<std::vector<std::string>>(std::vector<std::string>{ip});
      });
}

// Under a guard the channel connects to the address the guard checked, with
// the task's own name as the authority; a refused answer is the run's error
// and nothing is dialled.
TEST_F(GRPCTaskTest, GuardedRunsConnectToTheCheckedAddress) {
  auto peer = Peer();
  const std::string port = std::to_string(peer->port());
  // The .test domain is reserved and has no public DNS entries, so the first run can succeed only
  // by connecting to the address the guard's resolver gave.
  Json j = EchoTask("echo.test:" + port, "/qvtest.echo.Echo/Say", R"({"text":"hi","repeat":1})");

  auto allowed = NewGRPC(j);
  allowed->SetDestinationGuard(GuardAnswering("127.0.0.1", false));
  Result r = dialtest::testing::RunChecked(*allowed);
  EXPECT_EQ(r.tags["status"], "OK") << Text(r, "fail_reason");

  // Only refuse_internal differs from the run above: the same loopback answer now counts as
  // internal. The error names the host from the task, not the address it resolved to.
  auto refused = NewGRPC(j);
  refused->SetDestinationGuard(GuardAnswering("127.0.0.1", true));
  r = dialtest::testing::RunChecked(*refused);
  EXPECT_EQ(r.tags["status"], "FAIL");
  EXPECT_EQ(Text(r, "fail_reason"), "destination refused: echo.test");
}

// Each row goes through both stages, CheckTask and then preparation, even when the first one
// fails. That is why a row can expect two errors, or an error from the check and none from init.
TEST(GRPCTaskPrepareTest, RejectsBadSettings) {
  struct Case {
    const char* name;
    Json request_options;  // null: none
    Json certificate;
    const char* check;  // error of CheckTask ("" when it passes)
    const char* init;   // error of the preparation after rendering
  };
  Json files = ProtoFiles();
  Json missing_wkt = {{"echo.proto", files["echo.proto"]}};
  // The only import stands in a comment. If it were read, preparation would fail with nope.proto
  // missing; as it isn't, this file is complete by itself and also serves the rows about method
  // names.
  Json commented = {{"a.proto", "syntax = \"proto3\";\n// import \"nope.proto\";\npackage a;\n"
                                 "message M {}\nservice S { rpc Do(M) returns (M); }\n"}};
  const Case cases[] = {
      {"no request options", nullptr, nullptr, "full method is required", "advance options required"},
      {"missing import", {{"proto_files", {{"protofiles", missing_wkt}, {"full_method", "qvtest.echo.Echo/Say"}}}},
       nullptr, "", "find method descriptor failed: missing imports: google/protobuf/timestamp.proto"},
      {"commented import is not read", {{"proto_files", {{"protofiles", commented}, {"full_method", "/a.S/Do"}}}},
       nullptr, "", ""},
      {"no slash", {{"proto_files", {{"protofiles", commented}, {"full_method", "Do"}}}}, nullptr, "",
       "find method descriptor failed: invalid fullMethod: \"Do\""},
      {"unknown method", {{"proto_files", {{"protofiles", commented}, {"full_method", "a.S/Nope"}}}}, nullptr, "",
       "find method descriptor failed: method a.S/Nope not found in service a.S"},
      {"empty files", {{"proto_files", {{"protofiles", Json::object()}, {"full_method", "a.S/Do"}}}}, nullptr,
       "proto files not provided", ""},
      {"CA without certificates", {{"health_check", Json::object()}}, {{"ca", "not a certificate"}}, "",
       "build TLS credentials failed: failed to append CA certificate"},
      {"client pair without CA is plaintext", {{"health_check", Json::object()}},
       {{"certificate", "x"}, {"private_key", "y"}}, "", ""},
      {"bad timeout", {{"health_check", Json::object()}, {"request_timeout", "soon"}}, nullptr, "",
       "invalid timeout \"soon\": time: invalid duration \"soon\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One empty rule is enough to count as a check rule, so these rows get past "no any check
    // rule" to the setting they are about.
    Json j = {{"server", "127.0.0.1:1"}, {"success_when", Json::array({Json::object()})}};
    if (!c.request_options.is_null()) j["advance_options"]["request_options"] = c.request_options;
    if (!c.certificate.is_null()) j["advance_options"]["certificate"] = c.certificate;
    auto t = NewGRPC(j);
    ASSERT_NE(t, nullptr);
    absl::Status check = t->CheckTask();
    if (std::string(c.check).empty()) {
      // With no check error given, the check may pass or may already report the error expected
      // from preparation; preparation must report it in either case.
      EXPECT_TRUE(check.ok() || std::string(check.message()) == c.init) << check;
    } else {
      EXPECT_EQ(check.message(), c.check);
    }
    absl::Status init = t->RenderTemplateAndInit(nullptr);
    // An OK status has an empty message, so "" in the table stands for success.
    EXPECT_EQ(init.message(), c.init);
  }
  EXPECT_EQ(NewGRPC(Json{{"success_when", Json::array({Json::object()})}})->CheckTask().message(),
            "server address is required");
  Json no_rules = {{"server", "h:1"},
                   {"advance_options", {{"request_options", {{"health_check", Json::object()}}}}}};
  EXPECT_EQ(NewGRPC(no_rules)->CheckTask().message(), "no any check rule");
  // A post-script counts as a check, so adding one is enough to make the same task acceptable.
  no_rules["post_script"] = "x = 1";
  EXPECT_TRUE(NewGRPC(no_rules)->CheckTask().ok());
}

TEST(GRPCImportTest, ReadsTheImportPathsOfEachLine) {
  struct Case {
    const char* content;
    std::vector<std::string> imports;
  };
  // In the fourth row the trailing comment must go before the quotes are looked for; otherwise the
  // last quote would be the one after z and the path would be wrong. A lone quote or an empty path
  // gives no import.
  const Case cases[] = {
      {"import \"a.proto\";", {"a.proto"}},
      {"  import public \"b/c.proto\" ;  ", {"b/c.proto"}},
      {"import weak \"w.proto\";", {"w.proto"}},
      {"// import \"x.proto\";\nimport \"y.proto\"; // \"z\"", {"y.proto"}},
      {"import \"", {}},
      {"import \"\";", {}},
      {"syntax = \"proto3\";\nmessage M {}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(extractImports(c.content), c.imports);
  }
  // File b is present, so only c is missing, and it is listed twice because both a and b import
  // it.
  EXPECT_EQ(buildExtendedProtoMap({{"a", "import \"b\";\nimport \"c\";"}, {"b", "import \"c\";"}}).message(),
            "missing imports: c, c");
}

TEST(GRPCTaskRawTest, RawTaskLeavesOutThePrivateKey) {
  Json j = {{"server", "{{.s}}"},
            {"success_when", Json::array({Json{{"response_time", "1s"}}})},
            {"advance_options",
             {{"request_options", {{"health_check", Json::object()}}},
              {"certificate", {{"certificate", "C"}, {"private_key", "K"}, {"ca", "A"}}}}}};
  auto t = NewGRPC(j);
  // The task has been neither rendered nor run, so the template stays as written. The exact text
  // also fixes the key order and shows that an empty success_when_logic is written while an empty
  // post_script is left out.
  EXPECT_EQ(Text(t->GetResults(), "task"),
            R"({"server":"{{.s}}","success_when_logic":"","success_when":[{"response_time":"1s"}],)"
            R"("advance_options":{"request_options":{"health_check":{}},)"
            R"("certificate":{"certificate":"C","ca":"A"}}})");
  // Registration has to come before NewKind, which looks the kind up by its lower-case name.
  RegisterGRPCKind();
  absl::StatusOr<std::unique_ptr<dialtest::TaskChild>> k = dialtest::NewKind("grpc");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ((*k)->Class(), "GRPC");
  EXPECT_EQ((*k)->MetricName(), "grpc_dial_testing");
}

}  // namespace grpc_task_test
}  // namespace qv::dialgrpc
