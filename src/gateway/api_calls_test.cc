/*
 * Drives Halvern's API calls against a StandInServer that plays scripted replies and records what
 * it receives. Client makes an initialised Halvern for one URL, and whether that URL holds
 * "?token" decides if calls that append query values go out. The checks cover error texts,
 * received queries and headers, list parsing and the clock difference. Two tests also read the log
 * through LogText, and every test calls LogFilePath, directly or through Client, before it creates
 * a Halvern.
 */
#include <ctime>

#include "gateway/halvern.h"
#include "gateway/log_capture_test_env.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"

namespace qv::gateway {
namespace {

using net::testing::ScriptedReply;
using net::testing::StandInServer;

std::unique_ptr<Halvern> Client(const std::string& url) {
  LogFilePath();
  auto hv = NewDefaultHalvern({WithURLs({url})});
  // EXPECT and not ASSERT, because ASSERT needs a function returning void.
  EXPECT_TRUE(hv->Init().ok());
  return hv;
}

// Without Init there is no endpoint, so each call must fail by itself before it touches eps_[0].
// Pull has its own message, and TimeDiff turns the failure into 0 plus a log line.
TEST(APICalls, BeforeInit) {
  LogFilePath();
  auto hv = NewDefaultHalvern();
  EXPECT_EQ(hv->UsageTrace("x").message(), "no halvern available");
  EXPECT_EQ(hv->HQSQuery("x").err.message(), "no halvern available");
  EXPECT_EQ(hv->Election("ns", "a1", "").status().message(), "no halvern available");
  EXPECT_EQ(hv->HalvernList().err.message(), "no halvern available");
  EXPECT_EQ(hv->Pull("x").status().message(), "halvern URL not set");
  EXPECT_EQ(hv->TimeDiff(), 0);
  EXPECT_NE(LogText().find("doTimeDiff: no halvern available"), std::string::npos);
}

TEST(APICalls, TokenMissingSendsNothing) {
  StandInServer srv;
  auto hv = Client(srv.URL());
  EXPECT_EQ(hv->Election("ns", "a1", "").status().message(), "token missing");
  EXPECT_EQ(hv->ElectionHeartbeat("ns", "a1", "").status().message(), "token missing");
  EXPECT_EQ(hv->GetEnvVariable({{"k", "v"}}).err.message(), "token missing");
  // A count of zero shows that the token check comes before sending. HQSQuery appends nothing to
  // the URL, so it goes out without a token and raises the count to one.
  EXPECT_EQ(srv.RequestCount(), 0u);
  EXPECT_TRUE(hv->HQSQuery("q").err.ok());
  EXPECT_EQ(srv.RequestCount(), 1u);
}

TEST(APICalls, QueriesAreEscapedAndHeadersSet) {
  StandInServer srv;
  auto hv = Client(srv.URL() + "?token=tkn_abc");
  // The replies are used in order: the first election gets the 200, the second the 500.
  srv.Script("/v1/election", {{.status = 200, .body = "{\"ok\":1}"}, {.status = 500, .body = "no"}});
  absl::StatusOr<std::string> got = hv->Election("ns", "a1", "b");
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(*got, "{\"ok\":1}");
  // The text comes from SendReq, so a 500 ends in r.err and does not reach DoElection's own
  // "election failed" branch.
  EXPECT_EQ(hv->Election("ns", "a1", "b").status().message(), "all-retry-failed");
  ASSERT_TRUE(hv->GetEnvVariable({{"k", "a&token=evil"}}).err.ok());
  ASSERT_TRUE(hv->UploadLog("log", "web-1").err.ok());
  auto reqs = srv.Requests();
  // Two elections, one variable query and one log upload: the 500 was not sent again. The indexing
  // below relies on this size.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].raw_query, "token=tkn_abc&namespace=ns&id=a1");
  // The & and = inside the value arrive escaped, so the query still has a single token parameter.
  EXPECT_EQ(reqs[2].raw_query, "token=tkn_abc&k=a%26token%3Devil");
  EXPECT_EQ(reqs[3].path, "/v1/log");
  EXPECT_EQ(*net::HeaderValue(reqs[3].headers, "Host-Name"), "web-1");
  EXPECT_EQ(*net::HeaderValue(reqs[3].headers, "Referer"), "Quorvel");
  EXPECT_TRUE(net::HeaderValue(reqs[3].headers, "User-Agent").has_value());
}

TEST(APICalls, HalvernListShapes) {
  struct Case {
    std::string body;
    std::vector<std::string> urls;
    int64_t interval;
    bool ok;
  } cases[] = {
      {R"({"content":{"halvern_list":["http://a","http://b"],"interval":30}})",
       {"http://a", "http://b"}, 30, true},
      {R"({"error":"nope"})", {}, 0, true},
      {"not json", {}, 60, false},
  };
  for (const Case& c : cases) {
    StandInServer srv;
    srv.Script("/v2/list/halvern", {{.status = 200, .body = c.body}});
    auto hv = Client(srv.URL() + "?token=t");
    Halvern::HalvernListReply r = hv->HalvernList();
    EXPECT_EQ(r.urls, c.urls) << c.body;
    EXPECT_EQ(r.interval, c.interval) << c.body;
    EXPECT_EQ(r.err.ok(), c.ok) << c.body;
  }
}

TEST(APICalls, TimeDiff) {
  StandInServer srv;
  auto hv = Client(srv.URL() + "?token=t");
  int64_t ahead = static_cast<int64_t>(std::time(nullptr)) + 5;
  srv.Script("/v1/ntp", {{.status = 200, .body = "{\"timestamp_sec\":" + std::to_string(ahead) + "}"},
                         {.status = 404}});
  int64_t d = hv->TimeDiff();
  // The second may tick over between computing ahead and the client reading its clock, which makes
  // the difference 4.
  EXPECT_TRUE(d == 5 || d == 4) << d;
  // This call gets the scripted 404, which TimeDiff reports as 0 and logs.
  EXPECT_EQ(hv->TimeDiff(), 0);
  EXPECT_NE(LogText().find("doTimeDiff: ntp failed(status: 404)"), std::string::npos);
}

}  // namespace
}  // namespace qv::gateway
