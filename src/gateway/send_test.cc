#include <ctime>

#include "absl/strings/match.h"
#include "gateway/api_paths.h"
#include "gateway/body.h"
#include "gateway/debug_failure.h"
#include "gateway/endpoint.h"
#include "gateway/log_capture_test_env.h"
#include "gateway/send_errors.h"
#include "gateway/writer.h"
#include "gtest/gtest.h"
#include "metrics/runtime.h"
#include "metrics/test_gather.h"
#include "net/testing/stand_in_server.h"

namespace qv::gateway {
namespace {

using net::testing::ScriptedReply;
using net::testing::StandInServer;

const std::string kToken = "tkn_0123456789abcdef0123456789abcdef";

// An endpoint on a stand-in gateway whose retry waits are recorded, not slept.
struct Fixture {
  explicit Fixture(int64_t attempts = 1, std::string owner = "test")
      : owner(std::move(owner)) {
    LogFilePath();
    auto made = NewEndpoint(server.URL() + "?token=" + kToken,
                            {WithAPIs(APIPaths()), WithMaxRetryCount(attempts),
                             WithRetryDelay(absl::Seconds(1)), WithOwner(this->owner),
                             WithHTTPHeaders({{"User-Agent", "quorvel-linux-amd64/1.0/h"},
                                              {"Referer", "Quorvel"}})});
    EXPECT_TRUE(made.ok()) << made.status();
    ep = *std::move(made);
    ep->SetRetrySleeper([this](absl::Duration d) {
      waits.push_back(d);
      return true;
    });
  }

  absl::Status Post(std::unique_ptr<Writer> w, std::string_view payload, int pts = 2,
                    point::Category cat = point::Category::kMetric) {
    Body b;
    b.Category = static_cast<int32_t>(cat);
    b.PayloadType = static_cast<int32_t>(point::Encoding::kProtobuf);
    b.SetPayloadView(payload);
    b.Pts = pts;
    b.RawLen = static_cast<int32_t>(payload.size());
    absl::Status s = ep->WritePointData(*w, b);
    PutWriter(std::move(w));
    return s;
  }
  absl::Status Post(std::string_view payload = "data", int pts = 2) {
    return Post(GetWriter(), payload, pts);
  }

  StandInServer server;
  std::string owner;
  std::unique_ptr<EndPoint> ep;
  std::vector<absl::Duration> waits;
};

std::string Header(const net::testing::RecordedRequest& r, std::string_view name) {
  auto v = net::HeaderValue(r.headers, name);
  return v ? std::string(*v) : "<none>";
}

TEST(WritePointData, StatusTable) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    int64_t attempts;
    std::string want;  // "" for success
    size_t requests;
  } cases[] = {
      {"2xx", {{.status = 204}}, 1, "", 1},
      {"4xx drops", {{.status = 400}}, 3, "write point 4xx", 1},
      {"5xx on every attempt", {{.status = 503}}, 3, "endpoint internal error", 3},
      {"5xx then ok", {{.status = 503}, {.status = 503}, {.status = 200}}, 3, "", 3},
      {"3xx", {{.status = 304}}, 1, "endpoint internal error", 1},
  };
  for (const Case& c : cases) {
    Fixture f(c.attempts, c.name);
    f.server.Script("/v1/write/metric", c.replies);
    absl::Status s = f.Post();
    EXPECT_EQ(std::string(s.message()), c.want) << c.name;
    EXPECT_EQ(f.server.RequestCount(), c.requests) << c.name;
  }
}

TEST(WritePointData, RetryWaitsDoubleAndAreCounted) {
  Fixture f(3, "retry-owner");
  f.server.Script("/v1/write/metric", {{.status = 503}, {.status = 503}, {.status = 200}});
  ASSERT_TRUE(f.Post().ok());
  ASSERT_EQ(f.waits.size(), 2u);
  EXPECT_GE(f.waits[0], absl::Seconds(1));
  EXPECT_LT(f.waits[0], absl::Milliseconds(1100));
  EXPECT_GE(f.waits[1], absl::Seconds(2));
  EXPECT_LT(f.waits[1], absl::Milliseconds(2100));
  EXPECT_EQ(metrics::MetricValue("quorvel_io_http_retry_total",
                                 {"/v1/write/metric", "retry-owner", "Service Unavailable"}),
            2);
  // Every attempt of one call carries the same package id.
  auto reqs = f.server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(Header(reqs[0], "X-Pkg-Id"), Header(reqs[2], "X-Pkg-Id"));

  Fixture once(1, "once-owner");
  once.server.Script("/v1/write/metric", {{.status = 503}});
  EXPECT_EQ(once.Post().message(), "endpoint internal error");
  EXPECT_TRUE(once.waits.empty());
  EXPECT_EQ(metrics::MetricValue("quorvel_io_http_retry_total",
                                 {"/v1/write/metric", "once-owner", "Service Unavailable"}),
            1);
}

TEST(WritePointData, ExitSignalEndsTheRetryWait) {
  Fixture f(5, "exit-wait");
  f.ep->SetRetrySleeper([&](absl::Duration) { return false; });
  f.server.Script("/v1/write/metric", {{.status = 503}});
  EXPECT_EQ(f.Post().message(), "endpoint internal error");
  EXPECT_EQ(f.server.RequestCount(), 1u);
}

TEST(WritePointData, HeadersTheGatewaySees) {
  Fixture f;
  for (GzipFlag gz : {GzipFlag{1}, GzipFlag{0}}) {
    ASSERT_TRUE(f.Post(GetWriter({WithGzip(gz), WithHTTPHeader("x-storage-index-name", "idx")}),
                       "payload", 7)
                    .ok());
  }
  auto reqs = f.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/write/metric");
  EXPECT_EQ(r.raw_query, "token=" + kToken);
  EXPECT_EQ(r.body, "payload");
  EXPECT_EQ(Header(r, "X-Points"), "7");
  EXPECT_EQ(Header(r, "Content-Length"), "7");
  EXPECT_EQ(Header(r, "Content-Type"), "application/protobuf; proto=com.orlume.Point");
  EXPECT_EQ(Header(r, "Content-Encoding"), "gzip");
  EXPECT_EQ(Header(reqs[1], "Content-Encoding"), "<none>");
  EXPECT_EQ(Header(r, "User-Agent"), "quorvel-linux-amd64/1.0/h");
  EXPECT_EQ(Header(r, "Referer"), "Quorvel");
  EXPECT_EQ(Header(r, "Expect"), "<none>");
  std::string id = Header(r, "X-Pkg-Id");
  EXPECT_TRUE(absl::StartsWith(id, "qv_") && id.size() == 23) << id;
  EXPECT_NE(id, Header(reqs[1], "X-Pkg-Id"));
  bool canonical = false;
  for (const auto& [k, v] : r.headers) canonical = canonical || k == "X-Storage-Index-Name";
  EXPECT_TRUE(canonical);
}

TEST(WritePointData, NetworkAndDirtyFailures) {
  int closed_port;
  {
    StandInServer gone;
    closed_port = gone.port();
  }
  auto ep = *NewEndpoint("http://127.0.0.1:" + std::to_string(closed_port) + "?token=" + kToken,
                         {WithAPIs(APIPaths()), WithOwner("refused"), WithMaxRetryCount(2)});
  ep->SetRetrySleeper([](absl::Duration) { return true; });
  Body b;
  b.Category = static_cast<int32_t>(point::Category::kMetric);
  b.SetPayloadView("x");
  b.Pts = 1;
  std::unique_ptr<Writer> w = GetWriter();
  EXPECT_EQ(ep->WritePointData(*w, b).message(), "all-retry-failed");
  auto latency = metrics::FindMetric("quorvel_io_endpoint_api_latency_seconds",
                                     {"/v1/write/metric", "refused", "connection-refused"});
  ASSERT_TRUE(latency.has_value());
  EXPECT_EQ(latency->summary().sample_count(), 2u);

  Fixture f(3, "dirty");
  absl::Status dirty =
      f.Post(GetWriter({WithHTTPHeader("X-Global-Tags", "a=b\r\nX-Evil: 1")}), "data");
  EXPECT_TRUE(IsDirtyUpload(dirty)) << dirty;
  EXPECT_EQ(f.server.RequestCount(), 0u);
  EXPECT_TRUE(f.waits.empty());
  EXPECT_EQ(metrics::MetricValue("quorvel_io_http_retry_total",
                                 {"/v1/write/metric", "dirty", "unknown"}),
            0);
  PutWriter(std::move(w));
}

TEST(WritePointData, OveruseValue) {
  Fixture f(1);
  f.server.Script("/v1/write/metric",
                  {{.status = 403, .body = "{\"error_code\":\"beyondDataUsage\"}"}, {.status = 200}});
  int64_t before = std::time(nullptr);
  EXPECT_TRUE(IsWritePoint4xx(f.Post()));
  EXPECT_GE(metrics::BeyondUsage().load(), before);
  // A dynamic URL without the write path leaves it set.
  Body dyn;
  dyn.Category = static_cast<int32_t>(point::Category::kExecutionLog);
  dyn.SetPayloadView("x");
  dyn.Pts = 1;
  std::unique_ptr<Writer> w = GetWriter({WithDynamicURL(f.server.URL() + "/v1/upload/x")});
  ASSERT_TRUE(f.ep->WritePointData(*w, dyn).ok());
  EXPECT_GT(metrics::BeyondUsage().load(), 0);
  ASSERT_TRUE(f.Post().ok());
  EXPECT_EQ(metrics::BeyondUsage().load(), 0);
  PutWriter(std::move(w));
}

TEST(WritePointData, UploadMetricsAndURLChoice) {
  Fixture f(1, "metrics-owner");
  ASSERT_TRUE(f.Post("abcd", 0).ok());
  EXPECT_EQ(metrics::MetricValue("quorvel_io_endpoint_point_bytes_total",
                                 {"metric", "gzip", "metrics-owner", "OK"}),
            4);
  EXPECT_EQ(metrics::MetricValue("quorvel_io_endpoint_point_total",
                                 {"metric", "metrics-owner", "total"}),
            0);
  EXPECT_NE(LogText().find("npts not set, body from \"M\""), std::string::npos);
  ASSERT_TRUE(f.Post("abcd", 3).ok());
  EXPECT_EQ(metrics::MetricValue("quorvel_io_endpoint_point_total",
                                 {"metric", "metrics-owner", "OK"}),
            3);

  absl::Status s = f.Post(GetWriter(), "x", 1, point::Category::kExecutionLog);
  EXPECT_EQ(s.message(), "invalid url ");
  EXPECT_EQ(metrics::MetricValue("quorvel_io_endpoint_point_bytes_total",
                                 {"execution_log", "gzip", "metrics-owner", "total"}),
            0);
  // The fail-cache pass counts nothing.
  ASSERT_TRUE(f.Post(GetWriter({WithCacheClean(true)}), "abcdef", 1).ok());
  EXPECT_EQ(metrics::MetricValue("quorvel_io_endpoint_point_bytes_total",
                                 {"metric", "gzip", "metrics-owner", "total"}),
            8);
  EXPECT_EQ(LogText().find(kToken), std::string::npos);
}

TEST(WritePointData, DebugFailureInjection) {
  auto env = [](std::map<std::string, std::string> m) {
    return [m](const std::string& k) -> std::optional<std::string> {
      auto it = m.find(k);
      return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  absl::Time t0 = absl::FromUnixSeconds(1700000000);
  EXPECT_FALSE(LoadDebugFailure(env({}), t0).Active(t0));
  EXPECT_FALSE(LoadDebugFailure(env({{"ENV_DEBUG_HTTP_FAIL_RATIO", "x"}}), t0).Active(t0));
  DebugFailure half = LoadDebugFailure(env({{"ENV_DEBUG_HTTP_FAIL_RATIO", "50"},
                                            {"ENV_DEBUG_HTTP_FAIL_DURATION", "1m"}}),
                                       t0);
  EXPECT_TRUE(half.Active(t0));                            // second 0 of 100
  EXPECT_FALSE(half.Active(t0 + absl::Seconds(50)));       // second 50
  EXPECT_FALSE(half.Active(t0 + absl::Seconds(100)));      // past the duration

  Fixture f(2, "injected");
  DebugFailure saved = ProcessDebugFailure();
  ProcessDebugFailure() = LoadDebugFailure(env({{"ENV_DEBUG_HTTP_FAIL_RATIO", "100"}}), absl::Now());
  absl::Status s = f.Post();
  ProcessDebugFailure() = saved;
  EXPECT_EQ(s.message(), "endpoint internal error");
  EXPECT_EQ(f.server.RequestCount(), 0u);
}

TEST(QuorvelPull, AnswersAndErrors) {
  Fixture f;
  f.server.Script("/v1/quorvel/pull", {{.status = 200, .body = "{\"filters\":{}}"},
                                       {.status = 404, .body = "oops"}});
  absl::StatusOr<std::string> got = f.ep->QuorvelPull("filters=true");
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(*got, "{\"filters\":{}}");
  EXPECT_EQ(f.server.Requests()[0].raw_query, "token=" + kToken + "&filters=true");
  EXPECT_EQ(f.ep->QuorvelPull("x").status().message(),
            "quorvelPull failed with status code 404, body: oops");

  auto bare = *NewEndpoint(f.server.URL(), {});
  EXPECT_EQ(bare->QuorvelPull("x").status().message(),
            "quorvel pull API missing, should not been here");
}

}  // namespace
}  // namespace qv::gateway
