// The gateway proxies against a loopback stand-in gateway through the real
// gateway client, and the last-error and election reports.
#include "httpapi/proxy_routes.h"

#include <mutex>
#include <thread>

#include "config/config.h"
#include "gateway/halvern.h"
#include "gtest/gtest.h"
#include "httpapi/api_metrics.h"
#include "httpapi/route_registry.h"
#include "httpapi/router_testing.h"
#include "httpapi/setup_router.h"
#include "metrics/election.h"
#include "net/testing/stand_in_server.h"

namespace qv::httpapi {
namespace {

// Reaches the client through the gateway URL's query string and is looked for again in the
// forwarded requests.
constexpr char kToken[] = "tkn_0123456789abcdef0123456789abcdef";

// Keeps what it is fed for later inspection. errs and infos grow together, so equal indexes belong
// to one report; take mu before reading either.
class RecordingLastError final : public IAPIPutLastError {
 public:
  void FeedLastError(const std::string& err, const metrics::LastError& info) override {
    std::lock_guard<std::mutex> lock(mu);
    errs.push_back(err);
    infos.push_back(info);
  }
  std::mutex mu;
  std::vector<std::string> errs;
  std::vector<metrics::LastError> infos;
};

// Wires a real router and gateway client to a loopback server. The feeder is process-wide, so it
// is installed before a test and reset after it.
class ProxyRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
    auto cfg = std::make_shared<config::Config>(config::DefaultConfig());
    cfg->Halvern->URLs = {gateway_.URL() + "?token=" + kToken};
    // Keeps tests quick should the client retry a request.
    cfg->Halvern->RetryDelay = absl::Milliseconds(1);
    ASSERT_TRUE(cfg->Halvern->Init().ok());
    router_ = Build(cfg);
    // Installed after the router is built, so the tests also rely on the route looking up the
    // feeder later than SetupRouter.
    SetLastErrorFeeder(last_errors_);
  }
  // Null brings back the default feeder, so later tests do not report into this fixture's
  // recorder.
  void TearDown() override { SetLastErrorFeeder(nullptr); }

  // Separate from SetUp so that a test can build a second router from another configuration. The
  // whitelist is turned off to make the routes under test reachable.
  static std::shared_ptr<const Router> Build(std::shared_ptr<const config::Config> cfg) {
    HttpServerConf conf;
    conf.api.disable_whitelist = true;
    conf.main_config = std::move(cfg);
    return SetupRouter(&conf);
  }

  Reply Call(const Router& router, std::string method, std::string target, std::string body) {
    Request r = Req(std::move(method), std::move(target));
    r.body = std::move(body);
    return Serve(router, std::move(r));
  }
  Reply Call(std::string method, std::string target, std::string body = "") {
    return Call(*router_, std::move(method), std::move(target), std::move(body));
  }

  net::testing::StandInServer gateway_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<RecordingLastError> last_errors_ = std::make_shared<RecordingLastError>();
};

TEST_F(ProxyRoutesTest, QueryRawIsForwardedWithTheAgentToken) {
  // Two replies for two calls: the first request below gets the 200, the second the 400.
  gateway_.Script("/v1/query/raw", {{200, {}, R"({"content":[1]})"}, {400, {}, R"({"bad":1})"}});
  Reply r = Call("POST", "/v1/query/raw",
                 R"({"queries":[{"query":"M::cpu","LIMIT":5,"extra":{"x":1},)"
                 R"("search_after":[12345678901234567890,"a<b",{"z":1,"a":[true,null]}],)"
                 R"("orderby":[{"time":"desc"}]}],"unknown":7})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"content":[1]})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  auto reqs = gateway_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/query/raw");
  EXPECT_NE(reqs[0].raw_query.find(kToken), std::string::npos);
  // Pins the whole re-encoding: the agent's token is filled in, "LIMIT" lands in limit, "extra"
  // and "unknown" vanish, and absent fields appear as zero values. In search_after the big integer
  // is rounded through a double, "<" is escaped and the object's keys are sorted.
  EXPECT_EQ(reqs[0].body,
            std::string(R"({"token":")") + kToken +
                R"(","queries":[{"time_range":null,)"
                R"("search_after":[12345678901234567000,"a\u003cb",{"a":[true,null],"z":1}],)"
                R"("orderby":[{"time":"desc"}],"query":"M::cpu","conditions":"",)"
                R"("max_duration":"","max_point":0,"limit":5,"slimit":0,"offset":0,"soffset":0,)"
                R"("disable_slimit":false,"disable_multiple_field":false,"highlight":false}],)"
                R"("echo_explain":false})");

  // A client's own token stays; a gateway 4xx still answers 200 with its body.
  Reply own = Call("POST", "/v1/query/raw", R"({"token":"tkn_mine"})");
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.body, R"({"bad":1})");
  reqs = gateway_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The absent queries list is sent as null, not as [].
  EXPECT_EQ(reqs[1].body, R"({"token":"tkn_mine","queries":null,"echo_explain":false})");
}

TEST_F(ProxyRoutesTest, QueryRawRefusesBadBodies) {
  // An empty message means that just the common error prefix is checked, as for "{", where the
  // rest of the text comes from the JSON library. The 1.5 case shows that fractions are refused,
  // not truncated.
  const std::pair<std::string, std::string> cases[] = {
      {"{", ""},
      {"[1]", "json: cannot unmarshal array into Go value of type httpapi.QueryRaw"},
      {R"({"queries":[{"limit":"5"}]})",
       "json: cannot unmarshal string into Go struct field SingleQuery.limit of type int64"},
      {R"({"queries":[{"limit":1.5}]})", ""},
      {R"({"echo_explain":"yes"})", ""},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    Reply r = Call("POST", "/v1/query/raw", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(R"({"error_code":"quorvel.invalidJSON","message":"json.Unmarshal: )"),
              std::string::npos)
        << r.body;
    if (!message.empty()) {
      EXPECT_NE(r.body.find(message), std::string::npos) << r.body;
    }
  }
  // Bad bodies must be stopped before anything is sent.
  EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(ProxyRoutesTest, ObjectLabelsPassTheBodyThrough) {
  gateway_.Script("/v1/object/labels", {{200, {}, R"({"ok":true})"}});
  // Both methods share one path and one scripted reply, so the recorded method is what tells the
  // two forwarded requests apart.
  for (const char* method : {"POST", "DELETE"}) {
    Reply r = Call(method, "/v1/object/labels", R"({"object_class":"host","labels":["a"]})");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.body, R"({"ok":true})");
  }
  auto reqs = gateway_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[1].method, "DELETE");
  for (const auto& q : reqs) {
    EXPECT_EQ(q.path, "/v1/object/labels");
    EXPECT_EQ(q.body, R"({"object_class":"host","labels":["a"]})");
  }
}

TEST_F(ProxyRoutesTest, MissingGatewayOrToken) {
  auto none = std::make_shared<config::Config>(config::DefaultConfig());
  // Without a client the routes still exist and must answer with the "nil halvern" error.
  none->Halvern.reset();
  auto router = Build(none);
  for (auto [method, path] : {std::pair{"POST", "/v1/query/raw"},
                              {"POST", "/v1/object/labels"},
                              {"DELETE", "/v1/object/labels"}}) {
    Reply r = Call(*router, method, path, "{}");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error_code":"quorvel.invalidAPIHandler","message":"nil halvern"})");
  }
  auto tokenless = std::make_shared<config::Config>(config::DefaultConfig());
  // The URL carries no token, so Init succeeds but the token list is empty. The body "{}" is
  // valid, which leaves the missing token as the one reason to fail.
  tokenless->Halvern->URLs = {gateway_.URL()};
  ASSERT_TRUE(tokenless->Halvern->Init().ok());
  router = Build(tokenless);
  Reply r = Call(*router, "POST", "/v1/query/raw", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("halvernTokenMissing"), std::string::npos) << r.body;
  EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(ProxyRoutesTest, LastErrorIsFed) {
  Reply r = Call("POST", "/v1/lasterror", R"({"input":"myin","err_content":"disk full"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "");
  {
    // The inner scope releases the lock before the calls below; a handler that reached the
    // recorder while this thread held mu would block.
    std::lock_guard<std::mutex> lock(last_errors_->mu);
    ASSERT_EQ(last_errors_->errs.size(), 1u);
    EXPECT_EQ(last_errors_->errs[0], "disk full");
    EXPECT_EQ(last_errors_->infos[0].Input, "myin");
    EXPECT_EQ(last_errors_->infos[0].Source, "");  // passed on unchanged
  }
  // Covers an empty member, a missing one, a syntax error and a wrong type. These are answered
  // with 500, unlike the 400 for bad raw queries.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"input":"myin","err_content":""})", "inputOrErrcontentCanNotBeNil"},
      {R"({"err_content":"x"})", "inputOrErrcontentCanNotBeNil"},
      {"not json", "invalidJSONBody"},
      {R"({"input":1})", "invalidJSONBody"},
  };
  for (const auto& [body, code] : bad) {
    Reply b = Call("POST", "/v1/lasterror", body);
    EXPECT_EQ(b.status, 500) << body;
    EXPECT_NE(b.body.find(code), std::string::npos) << b.body;
  }
  std::lock_guard<std::mutex> lock(last_errors_->mu);
  // Still the one report from the first call, so none of the refused bodies reached the feeder.
  EXPECT_EQ(last_errors_->errs.size(), 1u);
}

TEST_F(ProxyRoutesTest, ElectionStatusIsOfferedWithoutWaiting) {
  // Status names are case-sensitive: "Success" is refused, while "success" below is parsed and
  // fails later for want of a receiver.
  Reply caps = Call("POST", "/v1/election?status=Success");
  EXPECT_EQ(caps.status, 400);
  EXPECT_EQ(caps.body, R"({"error_code":"quorvel.invalidElectionStatus"})");
  EXPECT_EQ(Call("POST", "/v1/election").status, 400);
  Reply busy = Call("POST", "/v1/election?status=success");
  EXPECT_EQ(busy.status, 500);
  EXPECT_NE(busy.body.find("busyOrElectionNotEnabled"), std::string::npos) << busy.body;

  std::optional<election::ElectionStatus> got;
  // Plays the election loop. The time limit lets the thread end, and join() return, even if no
  // status arrives.
  std::thread loop([&] { got = election::StatusChan().RecvFor(std::chrono::seconds(10)); });
  int status = 0;
  // An offer fails until the thread is actually waiting, so it is repeated: up to 2000 tries with
  // 5 ms pauses, about 10 seconds, in line with the receiver's limit.
  for (int i = 0; i < 2000 && status != 200; ++i) {
    status = Call("POST", "/v1/election?status=defeat").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joining first makes it valid to read got without a lock, since the thread has finished writing
  // it.
  loop.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got, election::ElectionStatus::kDefeat);
}

}  // namespace
}  // namespace qv::httpapi
