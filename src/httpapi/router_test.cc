// The router as the server runs it, without sockets: built-in and registered
// routes, the handler wrapper, error bodies, limits, the white list, CORS,
// recovery, the 404 page and the API metrics.
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/json_writer.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "httpapi/api_errors.h"
#include "httpapi/api_metrics.h"
#include "httpapi/basic_routes.h"
#include "httpapi/route_registry.h"
#include "httpapi/router_testing.h"
#include "httpapi/setup_router.h"
#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"

namespace qv::httpapi {
namespace {

// The text of all gathered metrics. Counts may include requests of earlier tests in the same
// process, so the tests search it for single series and do not compare the whole.
std::string MetricsText() {
  std::vector<metrics::MetricFamily> families;
  EXPECT_TRUE(metrics::Gather(&families).ok());
  return metrics::WriteText(families);
}

// The route registry outlives a test, so it is emptied before and after each one; a leftover route
// would be mounted by the next Build(). Cleaning removes routes only, not a limiter set with
// SetRegistryLimiter.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAPIMetrics();
    CleanHTTPHandler();
  }
  void TearDown() override { CleanHTTPHandler(); }

  // The configuration is taken by value, so whatever SetupRouter writes into it is lost. A test
  // that inspects it afterwards calls SetupRouter itself.
  std::shared_ptr<const Router> Build(HttpServerConf conf = {}) { return SetupRouter(&conf); }
};

TEST_F(RouterTest, ErrorValuesHaveTheirCodesAndStatuses) {
  const auto& all = APIErrors();
  ASSERT_EQ(all.size(), 30u);
  // Pins errors by their position in the list as well as by code and status, so inserting one in
  // the middle fails here even when the values are right.
  struct Case {
    size_t index;
    std::string_view code;
    int status;
  } cases[] = {{0, "quorvel.badRequest", 400},
               {8, "quorvel.HTTPReadError", 500},
               {15, "quorvel.RUMApp_idNotInTheWhiteList", 403},
               {20, "quorvel.upToDate", 304},
               {22, "quorvel.reachMaxAPILimit", 429},
               {25, "quorvel.invalidLinePoint", 400},
               {28, "quorvel.readTimeout", 408},
               {29, "quorvel.invalidElectionStatus", 400}};
  for (const auto& c : cases) {
    EXPECT_EQ(all[c.index].ErrCode, c.code);
    EXPECT_EQ(all[c.index].HttpCode, c.status) << c.code;
  }
  EXPECT_EQ(OK().HttpCode, 200);
  EXPECT_TRUE(OK().ErrCode.empty());
  EXPECT_EQ(StatusTexts().size(), 62u);
  EXPECT_EQ(StatusText(413), "Request Entity Too Large");
  EXPECT_EQ(StatusText(418), "I'm a teapot");
  // 299 lies in the range of valid codes but has no text, while the values in the loop below lie
  // outside that range; both must give an empty string.
  EXPECT_EQ(StatusText(299), "");
  for (int outside : {-1, 0, 600, 1000}) EXPECT_EQ(StatusText(outside), "") << outside;
  EXPECT_EQ(StatusText(511), "Network Authentication Required");
  EXPECT_EQ(StatusCodeOf("Too Many Requests"), 429);
  EXPECT_EQ(WritePaths().size(), 11u);
  EXPECT_EQ(WritePaths().at("custom_object"), "/v1/write/custom_object");
}

TEST_F(RouterTest, PingNtpAndQuorvelHeader) {
  auto router = Build();
  Reply ping = Serve(*router, Req("GET", "/v1/ping"));
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.Header("X-Quorvel"), "1.92.0/not-set");
  EXPECT_EQ(ping.Header("X-Content-Type-Options"), "nosniff");
  // rfind with position 0 can match only at the start, which makes it a prefix test. The rest of
  // the body is left out because the uptime changes.
  EXPECT_EQ(ping.body.rfind(R"({"content":{"version":"1.92.0","uptime":")", 0), 0u) << ping.body;

  Reply ntp = Serve(*router, Req("GET", "/v1/ntp"));
  EXPECT_EQ(ntp.body.rfind(R"({"timestamp_sec":)", 0), 0u) << ntp.body;
  // Wrong method: the not-found chain, never 405.
  EXPECT_EQ(Serve(*router, Req("POST", "/v1/ping")).status, 404);
}

TEST_F(RouterTest, WrapperResultsAndErrors) {
  // Built with false, this wrapper sends a JSON result as it is; the default one puts it under
  // "content". Compare "/bare" with "/value" below.
  HandlerWrapper bare{false};
  Router r;
  // Mounts a route that gives the same stored result to every request. The ASSERT inside only
  // leaves the lambda, so after a failed mount the test still goes on.
  auto add = [&](std::string path, ApiResult result, bool wrapped = true) {
    APIHandler h = [result](Context&, const Extras&) { return result; };
    ASSERT_TRUE(r.Handle("GET", path,
                         {wrapped ? HandlerWrapper{}.RawHTTPWrapper(nullptr, h)
                                  : bare.RawHTTPWrapper(nullptr, h)})
                    .ok());
  };
  add("/none", ApiResult::Ok());
  add("/bytes", ApiResult::Ok(web::Content::Bytes("raw\x01")));
  add("/value", ApiResult::Ok(web::Content::JSON(std::string("[1]"))));
  add("/bare", ApiResult::Ok(web::Content::JSON(std::string("[1]"))), false);
  // Wrapping adds context to an API error without hiding it: the reply still has the status and
  // code of "invalid token", and the added "check" does not show in the body.
  add("/wrapped", ApiResult::Fail(web::Error(APIErr("invalid token")).Wrap("check")));
  // An error that is no API error becomes a 500, with its text turned into the code: "invalid API
  // handle" gives "invalidAPIHandle".
  add("/plain", ApiResult::Fail(absl::InternalError("invalid API handle")));
  add("/msg", ApiResult::Fail(web::MsgError{APIErr("bad request"), "field x"}));

  struct Case {
    std::string path;
    int status;
    std::string body, content_type, nosniff, label;
  } cases[] = {
      {"/none", 200, "", "<none>", "<none>", "OK"},
      {"/bytes", 200, "raw\x01", "<none>", "nosniff", "OK"},
      {"/value", 200, R"({"content":[1]})", "application/json", "nosniff", "OK"},
      {"/bare", 200, "[1]", "application/json", "nosniff", "OK"},
      {"/wrapped", 403, R"({"error_code":"quorvel.invalidToken"})", "application/json", "nosniff",
       "Internal Server Error"},
      {"/plain", 500, R"({"error_code":"invalidAPIHandle"})", "application/json", "nosniff",
       "Internal Server Error"},
      {"/msg", 400, R"({"error_code":"quorvel.badRequest","message":"field x"})",
       "application/json", "nosniff", "Bad Request"},
  };
  for (const auto& c : cases) {
    Reply got = Serve(r, Req("GET", c.path));
    EXPECT_EQ(got.status, c.status) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
    EXPECT_EQ(got.Header("Content-Type"), c.content_type) << c.path;
    EXPECT_EQ(got.Header("X-Content-Type-Options"), c.nosniff) << c.path;
    std::string series =
        "quorvel_http_api_total{api=\"" + c.path + "\",method=\"GET\",status=\"" + c.label + "\"}";
    EXPECT_NE(MetricsText().find(series), std::string::npos) << series;
  }
}

TEST_F(RouterTest, PathParametersAndSeparateSeries) {
  // Registered as "post" and requested as "POST", so this also depends on the registry
  // upper-casing the method.
  RegHTTPRoute("post", "/v1/write/:category", [](Context& c, const Extras&) {
    base::JsonWriter w;
    w.BeginObject().Key("category").String(c.Param("category")).EndObject();
    return ApiResult::Ok(web::Content::JSON(w.Finish()));
  });
  auto router = Build();
  EXPECT_EQ(Serve(*router, Req("POST", "/v1/write/metric")).body,
            R"({"content":{"category":"metric"}})");
  Serve(*router, Req("POST", "/v1/write/logging"));
  // Paths of no known category are whatever a client sends: they share one
  // series.
  for (int i = 0; i < 50; ++i) Serve(*router, Req("POST", "/v1/write/junk" + std::to_string(i)));
  std::string text = MetricsText();
  for (const char* api : {"/v1/write/metric", "/v1/write/logging", "/v1/write/:category"}) {
    EXPECT_NE(text.find(std::string("quorvel_http_api_total{api=\"") + api), std::string::npos);
  }
  // None of the 50 made-up names may show up as a label, or clients could grow the number of
  // series without bound.
  EXPECT_EQ(text.find("junk"), std::string::npos);
}

// Each request lands in its own series however many label sets a thread
// has seen, and a request counted without a latency adds no latency series.
TEST_F(RouterTest, SeriesStayExactAcrossManyLabelSets) {
  const Request r = Req("GET", "/");
  // Three rounds over 40 paths interleave the label sets, so each path is seen again only after
  // the others. Each series must then stand at exactly 3; a count that slipped to a neighbour
  // would break two of them.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      ObserveAPI("/many/" + std::to_string(i), r, "OK", absl::Milliseconds(1));
    }
    // Without a latency the request still raises the total, to 3 after all rounds, but must not
    // create an elapsed-time series.
    ObserveAPI("/many/bare", r, "OK", std::nullopt);
  }
  const std::string text = MetricsText();
  for (int i = 0; i < 40; ++i) {
    const std::string api = "/many/" + std::to_string(i);
    for (const char* family : {"quorvel_http_api_total{", "quorvel_http_api_elapsed_seconds_count{",
                               "quorvel_http_api_req_size_bytes_count{"}) {
      const std::string series =
          std::string(family) + "api=\"" + api + "\",method=\"GET\",status=\"OK\"} 3";
      EXPECT_NE(text.find(series), std::string::npos) << series;
    }
  }
  EXPECT_NE(text.find(R"(quorvel_http_api_total{api="/many/bare",method="GET",status="OK"} 3)"),
            std::string::npos);
  EXPECT_EQ(text.find(R"(quorvel_http_api_elapsed_seconds_count{api="/many/bare")"),
            std::string::npos);
}

// Refuses every request and counts the OnLimit calls, so a test can tell that each refusal was
// reported once.
class Always final : public RequestLimiter {
 public:
  bool Limited(Context&) override { return true; }
  void OnLimit(Context&) override { ++limited; }
  int limited = 0;
};

TEST_F(RouterTest, LimiterRefusesBeforeTheHandler) {
  auto limiter = std::make_shared<Always>();
  HttpServerConf conf;
  conf.req_limiter = limiter;
  auto router = Build(conf);
  // One route of each kind: "/v1/ping" returns an API result and "/metrics" is another built-in
  // page. Both must answer with the same error body.
  for (const char* path : {"/v1/ping", "/metrics"}) {
    Reply got = Serve(*router, Req("GET", path));
    EXPECT_EQ(got.status, 429) << path;
    EXPECT_EQ(got.body, R"({"error_code":"quorvel.reachMaxAPILimit"})");
  }
  // Two requests, two refusals: OnLimit ran exactly once for each.
  EXPECT_EQ(limiter->limited, 2);
  EXPECT_NE(
      MetricsText().find(
          R"(quorvel_http_api_total{api="/metrics",method="GET",status="Too Many Requests"})"),
      std::string::npos);

  // The per-client bucket: a burst of 2, then refused; another client is not.
  auto buckets = NewRequestLimiter(0.001, 2, absl::Minutes(1));
  // The two contexts differ only in the peer address, so separate results show that the address
  // selects the bucket.
  Context a(Req("GET", "/", "10.0.0.1")), b(Req("GET", "/", "10.0.0.2"));
  EXPECT_FALSE(buckets->Limited(a));
  EXPECT_FALSE(buckets->Limited(a));
  EXPECT_TRUE(buckets->Limited(a));
  EXPECT_FALSE(buckets->Limited(b));
}

TEST_F(RouterTest, WhiteListAndLoopbackRule) {
  // One request and the white list it meets. An empty xff or real_ip means the header is not sent,
  // and message is a part of the body that is checked for 403 replies only.
  struct Case {
    std::vector<std::string> public_apis;
    std::string peer, xff, real_ip, path;
    int status;
    std::string message;
  } cases[] = {
      {{}, "127.0.0.1", "", "", "/v1/ping", 200, ""},
      {{}, "::1", "", "", "/v1/ping", 200, ""},
      {{}, "::ffff:127.0.0.1", "", "", "/v1/ping", 200, ""},
      {{}, "@", "", "", "/v1/ping", 200, ""},
      {{},
       "10.1.2.3",
       "",
       "",
       "/v1/ping",
       403,
       "api /v1/ping disabled from external IP, only loopback(localhost) allowed (empty "
       "whitelist)"},
      {{},
       "127.0.0.1",
       "127.0.0.1",
       "",
       "/v1/ping",
       403,
       "api /v1/ping disabled from external IP, only loopback(localhost) allowed (empty "
       "whitelist)"},
      {{}, "127.0.0.1", "", "127.0.0.1", "/v1/ping", 403, "(empty whitelist)"},
      {{"v1/ping"}, "10.1.2.3", "", "", "/v1/ping", 200, ""},
      {{"v1/ping"},
       "10.1.2.3",
       "",
       "",
       "/v1/ping/",
       403,
       "api /v1/ping/ disabled from external IP, only loopback(localhost) allowed"},
      {{"v1/ping"}, "10.1.2.3", "", "", "/v1/ntp", 403, "only loopback(localhost) allowed"},
      {{"reg:^/v1/n"}, "10.1.2.3", "", "", "/v1/ntp", 200, ""},
      {{"reg:(", "/v1/ntp"}, "10.1.2.3", "", "", "/v1/ntp", 200, ""},  // bad pattern left out
      // An unknown path from outside is refused, from loopback it is the 404 page.
      {{"/v1/ping"}, "10.1.2.3", "", "", "/nope", 403, "api /nope disabled"},
      {{"/v1/ping"}, "127.0.0.1", "", "", "/nope", 404, ""},
  };
  // Each case builds its own router, since the white list is read from the configuration during
  // setup.
  for (const auto& c : cases) {
    HttpServerConf conf;
    conf.api.public_apis = c.public_apis;
    auto router = Build(conf);
    Request r = Req("GET", c.path, c.peer);
    // Sending either header, even with a loopback address in it, makes the request count as
    // external. It must therefore be left out entirely for the cases that expect loopback access.
    if (!c.xff.empty()) r.headers.emplace_back("X-Forwarded-For", c.xff);
    if (!c.real_ip.empty()) r.headers.emplace_back("X-Real-IP", c.real_ip);
    Reply got = Serve(*router, r);
    EXPECT_EQ(got.status, c.status) << c.peer << " " << c.path;
    if (c.status == 403) {
      EXPECT_NE(got.body.find("\"error_code\":\"quorvel.publicAccessDisabled\""),
                std::string::npos);
      EXPECT_NE(got.body.find(c.message), std::string::npos) << got.body;
    }
  }
}

TEST_F(RouterTest, RegisteredRoutesOpenTheWhiteListUnlessItIsOff) {
  // The first registration answers 204 and the second 500, so the status received below tells
  // which one was kept.
  RegHTTPHandler(
      "POST", "/prom_remote_write", [](Context& c) { c.Write(204, "", ""); }, "rw");
  RegHTTPHandler(
      "POST", "/prom_remote_write", [](Context& c) { c.Write(500, "", ""); }, "second");
  // TRACE is not among the methods that get mounted, so the entry is registered but the request
  // ends in the not-found chain.
  RegHTTPRoute("TRACE", "/trace", [](Context&, const Extras&) { return ApiResult::Ok(); });
  RegHTTPRoute("GET", "/v1/ping", [](Context&, const Extras&) { return ApiResult::Ok(); });
  HttpServerConf conf;
  auto router = SetupRouter(&conf);
  // The peer is external and the configured list is empty, so the 204 is possible only because
  // setup added the registered path. "/v1/ntp" was not registered and stays closed.
  EXPECT_EQ(Serve(*router, Req("POST", "/prom_remote_write", "10.1.2.3")).status, 204);
  EXPECT_EQ(Serve(*router, Req("GET", "/v1/ntp", "10.1.2.3")).status, 403);
  EXPECT_EQ(Serve(*router, Req("TRACE", "/trace")).status, 404);
  // The registered /v1/ping collides with the built-in and wins; nothing stops.
  EXPECT_EQ(Serve(*router, Req("GET", "/v1/ping")).body, "");

  // Given in lower case on purpose: the removal has to find the key stored under "POST".
  RemoveHTTPRoute("post", "/prom_remote_write");
  conf = {};
  conf.api.disable_whitelist = true;
  router = SetupRouter(&conf);
  // "/trace" and "/v1/ping" are still registered, so the empty list shows that registered paths
  // are not added while the white list is off.
  EXPECT_TRUE(conf.api.public_apis.empty());
  EXPECT_EQ(Serve(*router, Req("POST", "/prom_remote_write")).status, 404);
  EXPECT_EQ(Serve(*router, Req("GET", "/v1/ntp", "10.1.2.3")).status, 200);
}

TEST_F(RouterTest, CORSPreflightRunsBeforeTheWhiteList) {
  HttpServerConf conf;
  conf.api.allowed_cors_origins = {"https://app.example"};
  auto router = Build(conf);
  // No such route exists and the peer is external, so without the CORS step in front this request
  // would be refused with 403.
  Request r = Req("OPTIONS", "/v1/anything", "10.1.2.3");
  r.headers.emplace_back("Origin", "https://app.example");
  Reply got = Serve(*router, r);
  EXPECT_EQ(got.status, 204);
  EXPECT_EQ(got.Header("Access-Control-Allow-Origin"), "https://app.example");
  EXPECT_EQ(got.Header("Access-Control-Allow-Credentials"), "true");

  Request evil = Req("GET", "/v1/ping");
  evil.headers.emplace_back("Origin", "https://evil.example");
  // This router has the default configuration, with no allowed origins, and so must not echo the
  // origin back.
  EXPECT_EQ(Serve(*Build(), evil).Header("Access-Control-Allow-Origin"), "<none>");

  // The default empty list: never credentials, "*" only on the write routes.
  struct Case {
    std::string method, path, allow_origin;
  };
  const Case defaults[] = {
      {"GET", "/v1/ping", "<none>"},
      {"OPTIONS", "/v1/ping", "<none>"},
      {"OPTIONS", "/v1/write/metric", "*"},
      {"POST", "/v1/write/logging", "*"},
      {"GET", "/v1/zcx/config", "<none>"},
  };
  auto open = Build();
  for (const Case& c : defaults) {
    Request q = Req(c.method, c.path);
    q.headers.emplace_back("Origin", "https://page.example");
    Reply reply = Serve(*open, q);
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), c.allow_origin) << c.method << c.path;
    EXPECT_EQ(reply.Header("Access-Control-Allow-Credentials"), "<none>") << c.method << c.path;
  }
}

TEST_F(RouterTest, PanicBecomes500AndNotFoundPage) {
  // The return type has to be spelled out: the body only throws, so the lambda would otherwise be
  // deduced to return void and not fit APIHandler.
  RegHTTPRoute("GET", "/boom",
               [](Context&, const Extras&) -> ApiResult { throw std::runtime_error("boom"); });
  auto router = Build();
  Reply boom = Serve(*router, Req("GET", "/boom"));
  EXPECT_EQ(boom.status, 500);
  // The header is set even though the handler threw, and the next request is served normally, so
  // one failing handler does not harm the router.
  EXPECT_EQ(boom.Header("X-Quorvel"), "1.92.0/not-set");
  EXPECT_EQ(Serve(*router, Req("GET", "/v1/ping")).status, 200);

  Reply page = Serve(*router, Req("GET", "/nowhere"));
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.Header("Content-Type"), "text/html");
  EXPECT_NE(page.body.find("<title>Halvern Endpoint</title>"), std::string::npos);
  EXPECT_NE(page.body.find("Welcome to use Quorvel."), std::string::npos);
  EXPECT_NE(page.body.find("Version:   1.92.0"), std::string::npos);
  // Unknown paths are counted under the fixed name "404-page" and not under the path requested,
  // which keeps the number of series bounded.
  EXPECT_NE(MetricsText().find(
                R"(quorvel_http_api_total{api="404-page",method="GET",status="Not Found"})"),
            std::string::npos);

  HttpServerConf conf;
  // With the page turned off, the reply is the router's own plain text.
  conf.api.disable_404page = true;
  Reply plain = Serve(*Build(conf), Req("GET", "/nowhere"));
  EXPECT_EQ(plain.status, 404);
  EXPECT_EQ(plain.body, "404 page not found");
}

TEST_F(RouterTest, RestartTokenChecks) {
  // Only the first non-empty configured token counts: with "tkn_a" and "tkn_b" the second is
  // refused, but with "" and "tkn_b" it is accepted. Of several token parameters in the query the
  // first one is compared, and an empty token is refused even when none is configured.
  struct Case {
    std::vector<std::string> tokens;
    std::string query;
    bool accepted;
  } cases[] = {
      {{"tkn_a", "tkn_b"}, "token=tkn_a", true},
      {{"tkn_a", "tkn_b"}, "token=tkn_b", false},
      {{"", "tkn_b"}, "token=tkn_b", true},
      {{"tkn_a"}, "token=tkn_a&token=x", true},
      {{"tkn_a"}, "token=x&token=tkn_a", false},
      {{"tkn_a"}, "", false},
      {{"tkn_a"}, "token=", false},
      {{}, "token=", false},
  };
  for (const auto& c : cases) {
    Request r = Req("GET", "/restart?" + c.query);
    // CheckTokens returns an error when it refuses, so having no value means the token was
    // accepted.
    EXPECT_EQ(!CheckTokens(c.tokens, r).has_value(), c.accepted) << c.query;
  }
  // No gateway client: 403, and nothing reloads.
  Reply got = Serve(*Build(), Req("GET", "/restart?token=x"));
  EXPECT_EQ(got.status, 403);
  EXPECT_EQ(got.body, R"({"error_code":"quorvel.invalidToken"})");
}

TEST_F(RouterTest, AccessLogMasksTokens) {
  base::TestTempDir dir;
  HttpServerConf conf;
  conf.access_log = dir.At("access.log");
  auto router = Build(conf);
  Request r = Req("GET", "/restart?token=tkn_secret");
  // The logged address must come from this header and not from the peer, and is padded on the left
  // to the width of its column.
  r.headers.emplace_back("X-Real-IP", "10.9.8.7");
  Serve(*router, r);
  std::stringstream text;
  text << std::ifstream(conf.access_log).rdbuf();
  EXPECT_NE(text.str().find("| 403 |"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("|        10.9.8.7 | GET     \"/restart?token=xxxxxx\""),
            std::string::npos)
      << text.str();
  // Searches the whole log, so the token may not appear in any other line or column either.
  EXPECT_EQ(text.str().find("tkn_secret"), std::string::npos);
}

TEST_F(RouterTest, RequestSizeEstimate) {
  Request r = Req("POST", "/v1/write/metric");
  // Assigning replaces whatever headers Req() had set, which leaves one field of 12 + 10 = 22
  // bytes to count.
  r.headers = {{"Content-Type", "text/plain"}};
  r.content_length = 10;
  // path 16 + method 4 + proto 8 + header 22 + host 9 + body 10
  EXPECT_EQ(ApproximateRequestSize(r), 69);
  // A length of -1, meaning unknown, must add nothing to the estimate and not subtract one: 69 -
  // 10 = 59.
  r.content_length = -1;
  EXPECT_EQ(ApproximateRequestSize(r), 59);
}

// Which requests the server may answer on the connection's own thread: only
// routes mounted as never blocking, and none once an access log may wait on
// its disk.
TEST_F(RouterTest, RoutesThatNeverBlock) {
  // Declared before the routers so that it is destroyed after them, and the directory outlasts the
  // router that logs into it.
  base::TestTempDir dir;
  HttpServerConf logged;
  logged.access_log = dir.At("access.log");
  const auto plain = Build();
  const auto with_log = Build(logged);
  struct Case {
    std::string method;
    std::string path;
    bool plain_never_blocks;
  } cases[] = {
      {"GET", "/v1/ping", true},      {"GET", "/v1/ntp", true},
      {"POST", "/v1/ping", false},    {"GET", "/metrics", false},
      {"POST", "/v1/write/metric", false}, {"GET", "/no/such/route", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain->NeverBlocks(c.method, c.path), c.plain_never_blocks) << c.method << c.path;
    EXPECT_FALSE(with_log->NeverBlocks(c.method, c.path)) << c.method << c.path;
  }
  Router r;
  ASSERT_TRUE(r.HandleNonBlocking("GET", "/a/:id", {[](Context& c) { c.Write(200, "", ""); }}).ok());
  ASSERT_TRUE(r.Handle("GET", "/a/static", {[](Context& c) { c.Write(200, "", ""); }}).ok());
  // A refused mount leaves the first route as it was.
  EXPECT_FALSE(r.HandleNonBlocking("GET", "/a/static", {}).ok());
  EXPECT_TRUE(r.NeverBlocks("GET", "/a/7"));
  // "/a/:id" matches this path too and is marked as never blocking, but the static route wins the
  // match, and its own flag is the one that counts.
  EXPECT_FALSE(r.NeverBlocks("GET", "/a/static"));
}

}  // namespace
}  // namespace qv::httpapi
