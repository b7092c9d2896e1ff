// POST /v1/dialtesting/debug: the host checks over a test resolver, the route
// over the built router with real probes of loopback peers.
#include "httpapi/dialtest_debug.h"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "web/netip.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/route_registry.h"
#include "httpapi/router_testing.h"
#include "httpapi/setup_router.h"
#include "net/testing/stand_in_server.h"

namespace qv::httpapi::dialtest_debug_test {
namespace {

using nlohmann::json;
using Table = std::map<std::string, std::vector<std::string>>;

// Names the tests resolve; any other name does not resolve. A name listed
// in `rebound` answers its first lookup with the table's addresses and every
// later one with the rebound addresses.
class FakeDNS {
 public:
  // The resolver set here captures this object and serves the whole process, so the object must
  // outlive every lookup made through it, and only one should be alive at a time.
  explicit FakeDNS(Table table, Table rebound = {})
      : table_(std::move(table)), rebound_(std::move(rebound)) {
    SetHostResolver([this](std::string_view host) -> absl::StatusOr<std::vector<std::string>> {
      // The lookup counts calls in seen_, so the lock keeps the count right if lookups overlap.
      std::lock_guard lock(mu_);
      const std::string h(host);
      // The count is read before it grows: the first lookup sees 0 and falls through to the table,
      // the second sees 1 and gets the rebound addresses. Names outside rebound_ are never
      // counted, because the condition stops at contains.
      if (rebound_.contains(h) && seen_[h]++ > 0) return rebound_[h];
      if (auto it = table_.find(h); it != table_.end()) return it->second;
      if (web::ParseAddr(h).ok()) return std::vector<std::string>{h};
      return absl::NotFoundError("lookup " + h + ": no such host");
    });
  }
  // Takes the lambda out before the members it reads are destroyed.
  ~FakeDNS() { SetHostResolver(nullptr); }

 private:
  std::mutex mu_;
  Table table_, rebound_;
  std::map<std::string, int> seen_;
};

// Sets the process-wide switches for one scope. The destructor puts back the struct's defaults
// (route off, internal hosts refused, empty list), not the values from before, so guards must not
// be nested.
struct Switches {
  explicit Switches(DialtestingDebugSwitches s) { SetDialtestingDebugSwitches(std::move(s)); }
  ~Switches() { SetDialtestingDebugSwitches({}); }
};

TEST(DialtestingDebugHosts, InternalHostsByClassAndByList) {
  FakeDNS dns(Table{{"localhost", {"127.0.0.1", "::1"}},
                    {"public.test", {"203.0.113.5"}},
                    {"mixed.test", {"203.0.113.5", "10.9.8.7"}},
                    {"shared.test", {"100.100.100.200"}}});
  struct Case {
    const char* host;
    std::vector<std::string> cidrs;
    bool internal;
  };
  const Case cases[] = {
      {"localhost", {}, true},
      {"10.1.2.3", {}, true},
      {"fe80::1", {}, true},
      {"::ffff:192.168.1.1", {}, true},
      {"0.0.0.0", {}, true},
      {"shared.test", {}, true},
      {"public.test", {}, false},
      {"mixed.test", {}, true},
      {"127.0.0.1", {"192.168.0.0/16"}, false},
      {"192.168.1.1", {"192.168.0.0/16"}, true},
      {"192.168.1.1", {"not a cidr", "192.168.0.0/16"}, true},
      {"mixed.test", {"10.0.0.0/8"}, true},
      {"public.test", {"10.0.0.0/8"}, false},
  };
  for (const Case& c : cases) {
    auto got = IsInternalHost(c.host, c.cidrs);
    ASSERT_TRUE(got.ok()) << c.host << ": " << got.status();
    EXPECT_EQ(*got, c.internal) << c.host;
  }
  // An unresolved name is an error, not false, so a caller cannot take it for a public host.
  auto missing = IsInternalHost("nowhere.test", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(absl::StartsWith(missing.status().message(), "lookup ip failed: "));
}

TEST(DialtestingDebugHosts, AllowedHostsFollowTheSwitch) {
  FakeDNS dns(Table{{"public.test", {"203.0.113.5"}}, {"mixed.test", {"203.0.113.5", "10.9.8.7"}}});
  {
    Switches on({.disable_internal_network_task = true});
    // No hosts means nothing to refuse, so the empty list passes even with the switch on.
    EXPECT_TRUE(*IsAllowedHost({}));
    EXPECT_TRUE(*IsAllowedHost({"public.test"}));
    // One internal host refuses the whole list: public.test alone passes, but mixed.test brings in
    // 10.9.8.7.
    EXPECT_FALSE(*IsAllowedHost({"public.test", "mixed.test"}));
    EXPECT_FALSE(IsAllowedHost({"nowhere.test"}).ok());
  }
  Switches off({.disable_internal_network_task = false});
  // nowhere.test is not in the table and gave an error above; the plain true here shows that the
  // answer no longer depends on the resolver.
  EXPECT_TRUE(*IsAllowedHost({"mixed.test", "nowhere.test"}));
}

TEST(DialtestingDebugEnv, SwitchesParseOrKeepTheirDefaults) {
  struct Case {
    const char* enable;
    const char* disable_internal;
    const char* cidrs;
    bool want_enable, want_disable_internal;
    std::vector<std::string> want_cidrs;
  };
  // A null leaves the variable unset, while "" sets it to an empty text; both keep the defaults.
  // TRUE, t, F, 0 and 1 parse; yes and no do not, so the internal check stays on. In the last row
  // the 3 is not a string, and the whole list is dropped rather than cut down to "ok".
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false, true, {}},
      {"", "", "", false, true, {}},
      {"TRUE", "0", R"(["10.0.0.0/8","fd00::/8"])", true, false, {"10.0.0.0/8", "fd00::/8"}},
      {"t", "F", "[]", true, false, {}},
      {"yes", "no", "not json", false, true, {}},
      {"1", "1", R"(["ok", 3])", true, true, {}},
  };
  constexpr const char* kNames[] = {"ENV_INPUT_DIALTESTING_ENABLE_DEBUG_API",
                                    "ENV_INPUT_DIALTESTING_DISABLE_INTERNAL_NETWORK_TASK",
                                    "ENV_INPUT_DIALTESTING_DISABLED_INTERNAL_NETWORK_CIDR_LIST"};
  for (const Case& c : cases) {
    const char* values[] = {c.enable, c.disable_internal, c.cidrs};
    for (int i = 0; i < 3; ++i) {
      // The environment outlives a row, so null has to remove the variable; otherwise the value
      // set by an earlier row would be read.
      if (values[i] == nullptr) {
        unsetenv(kNames[i]);
      } else {
        setenv(kNames[i], values[i], 1);
      }
    }
    DialtestingDebugSwitches sw = ReadDialtestingDebugEnv();
    EXPECT_EQ(sw.enable_debug_api, c.want_enable) << c.enable;
    EXPECT_EQ(sw.disable_internal_network_task, c.want_disable_internal) << c.disable_internal;
    EXPECT_EQ(sw.disabled_cidrs, c.want_cidrs) << c.cidrs;
  }
  // Leaves no variable behind for tests that run later in this process.
  for (const char* n : kNames) unsetenv(n);
}

// Answers with scripted results and records that the task ran.
class ScriptedMock final : public dialtestingMock {
 public:
  // Accepts every task without looking at it, so a refusal seen by a test comes from the handler
  // and not from the probe's own set-up.
  absl::Status debugInit(dialtest::ITask&, const dialtest::GlobalVars& vars) override {
    vars_ = vars;
    return absl::OkStatus();
  }
  absl::Status debugRun(dialtest::ITask&) override {
    // Counted before the scripted error is returned, so a failing run counts too.
    ++runs;
    return run_error;
  }
  dialtest::Result getResults(dialtest::ITask&) override { return result; }
  // Null stands for no post-script variables. Otherwise the pointer leads into this mock and holds
  // only until a test assigns vars again.
  const dialtest::Vars* getVars(dialtest::ITask&) override { return vars ? &*vars : nullptr; }

  int runs = 0;
  absl::Status run_error;
  dialtest::Result result;
  std::optional<dialtest::Vars> vars;
  dialtest::GlobalVars vars_;
};

class DialtestingDebugRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
    // Built for each test but not installed: a test that wants scripted results calls
    // SetDialtestingMock itself, and the others keep the production hooks.
    mock_ = std::make_shared<ScriptedMock>();
  }
  void TearDown() override {
    // The hooks are process-wide; left in place, they would feed this test's scripted results to a
    // later test that wants real probes.
    SetDialtestingMock(std::make_shared<prodDialtestingMock>());
    CleanHTTPHandler();
  }
  // The router of a server start after the route's registration.
  std::shared_ptr<const Router> Start() {
    // Set the switches before calling this: registration looks at enable_debug_api, and a router
    // built while it is false lacks the route.
    CleanHTTPHandler();
    RegisterDialtestingDebugRoute();
    HttpServerConf conf;
    return SetupRouter(&conf);
  }
  ::qv::httpapi::Reply Post(const Router& router, const json& body) {
    Request r = Req("POST", "/v1/dialtesting/debug");
    r.body = body.dump();
    return Serve(router, std::move(r));
  }
  // The success condition wants status code 200, so a real probe that gets another code reports a
  // failed result.
  static json HTTPBody(std::string url, std::string type = "http", std::string status = "OK") {
    return {{"task_type", type},
            {"task",
             {{"name", "t"},
              {"status", status},
              {"url", url},
              {"success_when", {{{"status_code", {{{"is", "200"}}}}}}}}}};
  }
  // A multi-step task of one HTTP step per URL.
  static json MultiBody(const std::vector<std::string>& urls) {
    json steps = json::array();
    for (const auto& u : urls) {
      json task = {
          {"name", "step"}, {"url", u}, {"success_when", {{{"status_code", {{{"is", "200"}}}}}}}};
      // The step's task goes in as JSON text, not as a nested object, hence the dump here; Post
      // dumps the whole body once more, which escapes that text.
      steps.push_back({{"type", "http"}, {"name", "h"}, {"task", task.dump()}});
    }
    return {{"task_type", "multi"}, {"task", {{"name", "m"}, {"status", "OK"}, {"steps", steps}}}};
  }
  std::shared_ptr<ScriptedMock> mock_;
};

TEST_F(DialtestingDebugRoute, AbsentUnlessSwitchedOn) {
  // Default switches have the API off, so the 404 comes from a router without the path, not from a
  // refusal by the handler.
  Switches off({});
  auto router = Start();
  EXPECT_EQ(Post(*router, HTTPBody("http://203.0.113.5/")).status, 404);
}

TEST_F(DialtestingDebugRoute, RefusalsCarryTheirMessages) {
  FakeDNS dns(Table{{"localhost", {"127.0.0.1"}},
                    {"public.test", {"203.0.113.5"}},
                    {"mixed.test", {"203.0.113.5", "10.9.8.7"}}});
  Switches on({.enable_debug_api = true, .disable_internal_network_task = true});
  SetDialtestingMock(mock_);
  auto router = Start();
  json tcp_private = {{"task_type", "tcp"},
                      {"task", {{"name", "t"}, {"host", "10.1.2.3"}, {"port", "80"}}}};
  struct Case {
    const char* label;
    std::string body;
    const char* message;
  };
  const Case cases[] = {
      {"broken json", "{\"task\":", "unexpected end of JSON input"},
      {"unknown type", HTTPBody("http://203.0.113.5/", "ftp").dump(), "unknown task type:FTP"},
      {"status stop", HTTPBody("http://203.0.113.5/", "http", "STOP").dump(),
       "the task status is stop"},
      {"localhost", HTTPBody("http://localhost:9/").dump(),
       "dest host [localhost] is not allowed to be tested"},
      {"private literal", HTTPBody("http://10.1.2.3/").dump(),
       "dest host [10.1.2.3] is not allowed to be tested"},
      {"link-local v6", HTTPBody("http://[fe80::1]/").dump(),
       "dest host [fe80::1] is not allowed to be tested"},
      {"public and private answers", HTTPBody("http://mixed.test/").dump(),
       "dest host [mixed.test] is not allowed to be tested"},
      {"tcp private", tcp_private.dump(), "dest host [10.1.2.3] is not allowed to be tested"},
      {"multi with a private second step",
       MultiBody({"http://public.test/", "http://10.1.2.3/"}).dump(),
       "dest host [public.test,10.1.2.3] is not allowed to be tested"},
      {"unresolvable", HTTPBody("http://nowhere.test/").dump(),
       "dest host is not valid: lookup ip failed: "},
  };
  for (const Case& c : cases) {
    // Built by hand rather than through Post, which takes a json value and so could not send the
    // broken body.
    Request r = Req("POST", "/v1/dialtesting/debug");
    r.body = c.body;
    auto reply = Serve(*router, std::move(r));
    EXPECT_EQ(reply.status, 400) << c.label;
    json j = json::parse(reply.body, nullptr, false);
    EXPECT_EQ(j.value("error_code", ""), "quorvel.invalidRequest") << c.label;
    // Only the start is compared, because the message for nowhere.test goes on with the resolver's
    // own text.
    EXPECT_TRUE(j.value("message", "").starts_with(c.message)) << c.label << ": " << reply.body;
  }
  // Checked once after the loop: a single run in any case would show here.
  EXPECT_EQ(mock_->runs, 0);
}

TEST_F(DialtestingDebugRoute, ResultsBecomeTheReply) {
  FakeDNS dns(Table{{"public.test", {"203.0.113.5"}}});
  Switches on({.enable_debug_api = true, .disable_internal_network_task = true});
  SetDialtestingMock(mock_);
  auto router = Start();
  struct Case {
    const char* label;
    json body;
    dialtest::Result result;
    std::optional<dialtest::Vars> vars;
    const char* status;
    const char* error_msg;
    const char* traceroute;
  };
  json tcp = {{"task_type", "TCP"},
              {"task", {{"name", "t"}, {"host", "public.test"}, {"port", "80"}}}};
  // Each result lists tags, then fields. The reply's status follows fail_reason: the two
  // traceroute rows have no success field and still count as success. Only the TCP row gets its
  // traceroute lifted into the reply's own member.
  const Case cases[] = {
      {"success, Http accepted",
       HTTPBody("http://public.test/", "Http"),
       {{{"name", "t"}}, {{"success", int64_t{1}}}},
       std::nullopt,
       "success",
       "",
       ""},
      {"fail reason",
       HTTPBody("http://public.test/"),
       {{}, {{"fail_reason", std::string("boom")}}},
       std::nullopt,
       "fail",
       "boom",
       ""},
      {"tcp traceroute",
       tcp,
       {{}, {{"traceroute", std::string("[]")}}},
       dialtest::Vars{{"a", "1"}},
       "success",
       "",
       "[]"},
      {"http traceroute is not repeated",
       HTTPBody("http://public.test/"),
       {{}, {{"traceroute", std::string("[]")}}},
       std::nullopt,
       "success",
       "",
       ""},
  };
  for (const Case& c : cases) {
    mock_->result = c.result;
    mock_->vars = c.vars;
    auto reply = Post(*router, c.body);
    ASSERT_EQ(reply.status, 200) << c.label << ": " << reply.body;
    json j = json::parse(reply.body)["content"];
    EXPECT_EQ(j["status"], c.status) << c.label;
    EXPECT_EQ(j["error_msg"], c.error_msg) << c.label;
    EXPECT_EQ(j["traceroute"], c.traceroute) << c.label;
    EXPECT_FALSE(j["cost"].get<std::string>().empty());
    for (const auto& [k, v] : c.result.tags) EXPECT_EQ(j["fields"][k], v) << c.label;
    if (c.vars) {
      // The variables arrive as one string of JSON text, not as a nested object.
      EXPECT_EQ(j["fields"]["post_script_variables"], R"({"a":1})") << c.label;
    } else {
      EXPECT_FALSE(j["fields"].contains("post_script_variables")) << c.label;
    }
  }

  // An error from the run itself becomes a 400 with its text, unlike a probe that ran and failed,
  // which is a 200 with status fail.
  mock_->run_error = absl::InternalError("probe broke");
  auto failed = Post(*router, HTTPBody("http://public.test/"));
  EXPECT_EQ(failed.status, 400);
  EXPECT_NE(failed.body.find("probe broke"), std::string::npos) << failed.body;
}

TEST_F(DialtestingDebugRoute, WithTheSwitchOffAnUnresolvableHostStillRuns) {
  // With an empty table no name resolves, so the 200 and the single run show that the handler did
  // not need an address to let the task through.
  FakeDNS dns(Table{});
  Switches off({.enable_debug_api = true, .disable_internal_network_task = false});
  SetDialtestingMock(mock_);
  auto router = Start();
  EXPECT_EQ(Post(*router, HTTPBody("http://nowhere.test/")).status, 200);
  EXPECT_EQ(mock_->runs, 1);
}

TEST_F(DialtestingDebugRoute, RealProbeDoesNotFollowRedirects) {
  net::testing::StandInServer peer;
  // The request count at the end tells the outcomes apart: a probe that followed Location would
  // ask twice, for /from and then for /to.
  peer.Script("/from", {{302, {{"Location", "/to"}}, ""}});
  // Only 192.168/16 counts as internal, so the loopback peer may be reached.
  Switches on({.enable_debug_api = true,
               .disable_internal_network_task = true,
               .disabled_cidrs = {"192.168.0.0/16"}});
  auto router = Start();
  auto reply = Post(*router, HTTPBody(peer.URL() + "/from"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  json j = json::parse(reply.body)["content"];
  EXPECT_EQ(j["fields"]["status_code"], 302) << reply.body;
  // The redirect is itself the result: 302 does not meet the wanted 200, so the test fails while
  // the API call still answers 200.
  EXPECT_EQ(j["status"], "fail");
  EXPECT_EQ(peer.RequestCount(), 1u);
}

TEST_F(DialtestingDebugRoute, ProbeChecksTheAddressItConnectsTo) {
  net::testing::StandInServer peer;
  const std::string port = std::to_string(peer.port());
  // No list is given, so the built-in classes apply and loopback counts as internal.
  Switches on({.enable_debug_api = true, .disable_internal_network_task = true});
  auto router = Start();
  struct Case {
    const char* label;
    json body;
  };
  const Case cases[] = {
      {"http", HTTPBody("http://rebind.test:" + port + "/")},
      {"multi", MultiBody({"http://rebind.test:" + port + "/"})},
      {"tcp",
       {{"task_type", "tcp"},
        {"task",
         {{"name", "t"},
          {"host", "rebind.test"},
          {"port", port},
          {"success_when", {{{"response_time", {{{"target", "5s"}}}}}}}}}}},
      {"websocket",
       {{"task_type", "websocket"},
        {"task",
         {{"name", "t"},
          {"status", "OK"},
          {"url", "ws://rebind.test:" + port + "/"},
          {"success_when", {{{"response_time", {{{"target", "5s"}}}}}}}}}}},
  };
  // The fake is rebuilt for each case because its lookup count has to start at 0 again.
  for (const Case& c : cases) {
    // Public for the check, then loopback when the probe resolves again.
    FakeDNS dns(Table{{"rebind.test", {"203.0.113.5"}}}, Table{{"rebind.test", {"127.0.0.1"}}});
    auto reply = Post(*router, c.body);
    ASSERT_EQ(reply.status, 200) << c.label << ": " << reply.body;
    json j = json::parse(reply.body)["content"];
    EXPECT_EQ(j["status"], "fail") << c.label << ": " << reply.body;
    EXPECT_NE(j["error_msg"].get<std::string>().find("not allowed to be tested"), std::string::npos)
        << c.label << ": " << reply.body;
  }
  // The tasks name the peer's own port, so a probe that went on to connect would be counted here.
  EXPECT_EQ(peer.ConnectionCount(), 0);
}

// A redirect of a multi-step's HTTP step to an address literal is checked
// like any other destination.
TEST_F(DialtestingDebugRoute, RedirectToAnInternalLiteralIsRefused) {
  net::testing::StandInServer peer;
  // A literal needs no lookup, so a check tied only to name resolution would miss this target.
  const std::string inside_url = "http://127.0.0.2:" + std::to_string(peer.port()) + "/in";
  peer.Script("/from", {{302, {{"Location", inside_url}}, ""}});
  // Only 127.0.0.2 counts as internal: the first peer may be reached.
  Switches on({.enable_debug_api = true,
               .disable_internal_network_task = true,
               .disabled_cidrs = {"127.0.0.2/32"}});
  auto router = Start();
  auto reply = Post(*router, MultiBody({peer.URL() + "/from"}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  json j = json::parse(reply.body)["content"];
  EXPECT_EQ(j["status"], "fail") << reply.body;
  EXPECT_NE(reply.body.find("not allowed to be tested"), std::string::npos) << reply.body;
  // The one request is for /from: the step was stopped before it could ask for /in.
  EXPECT_EQ(peer.RequestCount(), 1u);
}

}  // namespace
}  // namespace qv::httpapi::dialtest_debug_test
