/*
 * Drives Process and the pick functions against a scripted gateway and checks both the returned
 * result and the requests received. Rules written to files take effect with ReloadConfigs, so the
 * tests that need them write first and reload next. Packet uploads run apart from the call, so
 * DrainUploads has to come before their requests or loss counters are read. Metric counters are
 * compared as differences from a value read beforehand.
 */
#include <gtest/gtest.h>

#include "feed/aggr/test_env.h"
#include "feed/aggregate/tsdata.h"
#include "metrics/test_gather.h"
#include "net/http.h"

namespace qv::feed::aggr {
namespace process_test {

using aggregate::testing::F;
using aggregate::testing::Tag;
using point::Category;
using testing::GatewayEnv;
using testing::Log;
using testing::ScriptedReply;
using testing::Span;

std::string Header(const net::testing::RecordedRequest& r, std::string_view name) {
  return std::string(net::HeaderValue(r.headers, name).value_or("<none>"));
}

// A failed decode marks the test as failed but does not stop it; the packet is returned in
// whatever state it is in.
aggregate::DataPacket Decode(const std::string& body) {
  aggregate::DataPacket p;
  EXPECT_TRUE(p.Unmarshal(body).ok());
  return p;
}

// The rules are on disk but not loaded, so both spans must pass and no request may be made.
TEST(AggrProcess, PassesEverythingBeforeTheFirstReload) {
  GatewayEnv env;
  env.WriteRules(testing::kTraceRules);
  auto res = env.aggr.Process(Category::kTracing, "ddtrace", {Span("a"), Span("b")});
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->Points.size(), 2u);
  EXPECT_FALSE(res->Consumed);
  // One sum checks three counters, which works because none of them is expected to go below zero.
  EXPECT_EQ(res->SelectedPoints + res->BatchPackages + res->TailSamplingPackages, 0);
  EXPECT_EQ(env.server().RequestCount(), 0u);
}

// Follows four records through trace sampling: two spans of trace a, one of trace b with an error,
// and one whose trace id is the integer 3. That makes two packets holding three points, with one
// record left over.
TEST(AggrProcess, TracesAreUploadedPerTraceAndConsumed) {
  GatewayEnv env;
  env.WriteRules(testing::kTraceRules);
  env.aggr.ReloadConfigs();
  ASSERT_TRUE(env.aggr.TailSamplingEnabled());
  EXPECT_FALSE(env.aggr.MetricEnabled());
  // The reload uploaded the configuration, to pick key 1.
  auto configs = env.Received("/v1/tail_sampling_config");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(Header(configs[0], "Orlume-Pick-Key"), "1");
  EXPECT_EQ(Header(configs[0], "Content-Type"), "<none>");
  EXPECT_NE(configs[0].body.find("\"version\":5"), std::string::npos);
  EXPECT_EQ(configs[0].raw_query, std::string("token=") + testing::kToken);

  std::vector<point::PointRef> pts = {Span("a"), Span("b", "error"), Span("a"),
                                      Log({F("trace_id", int64_t{3})})};
  auto res = env.aggr.Process(Category::kTracing, "ddtrace", pts);
  ASSERT_TRUE(res.ok()) << res.status();
  // The span without a text trace id goes on unsampled; the others are taken.
  EXPECT_FALSE(res->Consumed);
  ASSERT_EQ(res->Points.size(), 1u);
  EXPECT_EQ(res->Points[0], pts[3]);
  EXPECT_EQ(res->SelectedPoints, 3);
  EXPECT_EQ(res->TailSamplingPackages, 2);

  // Without this wait the packets might not have reached the gateway yet.
  env.aggr.DrainUploads();
  auto packets = env.Received("/v1/tail_sampling");
  ASSERT_EQ(packets.size(), 2u);
  // Keyed by trace id so that the checks below do not depend on the order of arrival.
  std::map<std::string, aggregate::DataPacket> by_trace;
  for (const auto& r : packets) {
    aggregate::DataPacket p = Decode(r.body);
    // Trace packets are sent under the bare group hash; the logging test below expects the chained
    // key instead.
    EXPECT_EQ(Header(r, "Orlume-Pick-Key"), absl::StrCat(p.group_id_hash));
    EXPECT_EQ(Header(r, "Orlume-Routing-Key"), "<none>");
    EXPECT_EQ(Header(r, "Content-Type"), "application/x-protobuf");
    EXPECT_EQ(Header(r, "Content-Encoding"), "identity");
    EXPECT_EQ(Header(r, "X-Payload-Size"), absl::StrCat(r.body.size()));
    EXPECT_EQ(Header(r, "Content-Length"), absl::StrCat(r.body.size()));
    by_trace[p.raw_group_id] = p;
  }
  EXPECT_EQ(by_trace["a"].point_count, 2);
  EXPECT_EQ(by_trace["a"].token, testing::kToken);
  EXPECT_EQ(by_trace["a"].config_version, 5);
  EXPECT_EQ(by_trace["a"].source, "ddtrace");
  EXPECT_TRUE(by_trace["b"].has_error);

  // A category without a section goes on untouched.
  auto rum = env.aggr.Process(Category::kRUM, "rum", {Log({F("user", "u")})});
  ASSERT_TRUE(rum.ok());
  EXPECT_EQ(rum->Points.size(), 1u);
}

// The first and last logs share user=u1 and form one packet of two points. The second has just a
// session and forms a packet of one. The third has an empty user, which counts as no value, so it
// alone remains in Points.
TEST(AggrProcess, LoggingDimensionsInOrder) {
  GatewayEnv env;
  env.WriteRules(testing::kTraceRules);
  env.aggr.ReloadConfigs();
  std::vector<point::PointRef> pts = {
      Log({F("user", "u1"), F("session", "s1")}),  // the first dimension only
      Log({F("session", "s1")}),
      Log({F("user", "")}),  // no value for either: goes on
      Log({F("user", "u1")}),
  };
  auto res = env.aggr.Process(Category::kLogging, "nginx", pts);
  ASSERT_TRUE(res.ok()) << res.status();
  ASSERT_EQ(res->Points.size(), 1u);
  EXPECT_EQ(res->Points[0], pts[2]);
  EXPECT_FALSE(res->Consumed);
  EXPECT_EQ(res->TailSamplingPackages, 2);
  env.aggr.DrainUploads();
  std::map<std::string, aggregate::DataPacket> by_key;
  for (const auto& r : env.Received("/v1/tail_sampling")) {
    aggregate::DataPacket p = Decode(r.body);
    // The key is recomputed from the decoded packet, so this also fails if the token, data type,
    // group key or group hash is lost in the encoding.
    EXPECT_EQ(Header(r, "Orlume-Pick-Key"), absl::StrCat(TailSamplingPacketPickKey(&p)));
    by_key[p.group_key + "=" + p.raw_group_id] = p;
  }
  ASSERT_EQ(by_key.size(), 2u);
  EXPECT_EQ(by_key["user=u1"].point_count, 2);
  EXPECT_EQ(by_key["session=s1"].point_count, 1);
  EXPECT_EQ(by_key["user=u1"].config_version, 5);
  EXPECT_EQ(by_key["user=u1"].data_type, "logging");
}

// The pick functions return their selection without contacting the gateway, both before a
// configuration is held and after.
TEST(AggrProcess, PicksSelectWithoutUploading) {
  GatewayEnv env;
  std::vector<point::PointRef> logs = {Log({F("user", "u")}), Log({F("x", "y")})};
  EXPECT_TRUE(env.aggr.PickTrace("s", {Span("a")}).empty());  // nothing held yet
  EXPECT_EQ(env.aggr.PickLogging("s", logs).rest.size(), 2u);
  env.WriteRules(testing::kTraceRules, testing::kMetricRules);
  env.aggr.ReloadConfigs();
  // Taken after the reload, since the reload itself uploads the configuration and would otherwise
  // be counted.
  size_t before = env.server().RequestCount();
  auto traces = env.aggr.PickTrace("s", {Span("a"), Span("b")});
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces.begin()->second->token, testing::kToken);
  auto picked = env.aggr.PickLogging("s", logs);
  EXPECT_EQ(picked.packets.size(), 1u);
  EXPECT_EQ(picked.rest.size(), 1u);
  EXPECT_EQ(env.aggr.PickRUM("s", logs).rest.size(), 2u);  // no RUM section
  EXPECT_EQ(
      env.aggr.PickMetric("metric", {aggregate::testing::Pt("http", {F("latency", 1.0)})}).size(),
      1u);
  EXPECT_EQ(env.server().RequestCount(), before);
}

// Spells out the chain by hand: 42 is the seed, followed by the token, the data type and the group
// key. Changing the order of these steps would change the keys.
TEST(AggrProcess, PickKeyChainsTokenTypeAndGroupKey) {
  aggregate::DataPacket p;
  p.group_id_hash = 42;
  p.token = "t";
  p.data_type = "logging";
  p.group_key = "user";
  uint64_t want =
      aggregate::HashCombine(aggregate::HashCombine(aggregate::HashCombine(42, aggregate::XXH("t")),
                                                    aggregate::XXH("logging")),
                             aggregate::XXH("user"));
  EXPECT_EQ(TailSamplingPacketPickKey(&p), want);
  aggregate::DataPacket other = p;
  // Nothing but the token differs, so an unequal key proves that the token takes part.
  other.token = "u";
  EXPECT_NE(TailSamplingPacketPickKey(&other), want);
  EXPECT_EQ(TailSamplingPacketPickKey(nullptr), 0u);
}

// The write has its answer before the upload runs; a failed upload counts
// its points as lost to tail sampling, and they go on unsampled.
TEST(AggrProcess, FailedPacketUploadLetsThePointsGoOn) {
  struct FailCase {
    const char* name;
    ScriptedReply reply;
    std::string reason;
  };
  std::vector<FailCase> cases = {
      {"201 is refused", {.status = 201}, "server"},
      {"5xx", {.status = 503}, "server"},
      {"connection dropped", {.close_silently = true}, "network"},
  };
  for (const auto& tc : cases) {
    GatewayEnv env;
    env.WriteRules(testing::kTraceRules);
    env.aggr.ReloadConfigs();
    env.server().Script("/v1/tail_sampling", {tc.reply});
    // Read anew for each case: the first two share the reason "server", so the second starts from
    // a value the first already raised.
    double lost = metrics::MetricValue("quorvel_io_aggr_lost_points_total",
                                       {"tracing", tc.reason, "tail_sampling"});
    // Both spans belong to one trace, so one failed packet loses two points, hence lost + 2 below.
    auto res = env.aggr.Process(Category::kTracing, "ddtrace", {Span("a"), Span("a")});
    EXPECT_TRUE(res.ok()) << tc.name;
    env.aggr.DrainUploads();
    EXPECT_EQ(metrics::MetricValue("quorvel_io_aggr_lost_points_total",
                                   {"tracing", tc.reason, "tail_sampling"}),
              lost + 2)
        << tc.name;
  }
}

// The reply takes 3 s and the timeout is 200 ms. The 2 s limit lies between them, so the test
// fails if the sender waits for the reply.
TEST(AggrProcess, SlowGatewayIsBoundedByTheTimeout) {
  GatewayEnv env;
  env.aggr.Timeout = absl::Milliseconds(200);
  env.WriteRules(testing::kTraceRules);
  env.aggr.ReloadConfigs();
  env.server().Script("/v1/tail_sampling", {{.delay = absl::Seconds(3)}});
  absl::Time start = absl::Now();
  auto res = env.aggr.Process(Category::kTracing, "ddtrace", {Span("a")});
  EXPECT_TRUE(res.ok());
  env.aggr.DrainUploads();
  EXPECT_LT(absl::Now() - start, absl::Seconds(2));
}

// Three points go in, two are selected into two batches, and all three still come out, because
// metric aggregation does not consume its input.
TEST(AggrProcess, MetricBatchesGoUpAndPointsGoOn) {
  GatewayEnv env;
  env.WriteRules("", testing::kMetricRules);
  env.aggr.ReloadConfigs();
  ASSERT_TRUE(env.aggr.MetricEnabled());
  EXPECT_FALSE(env.aggr.TailSamplingEnabled());  // no file
  std::vector<point::PointRef> pts = {
      aggregate::testing::Pt("http", {Tag("host", "h1"), F("latency", 1.5)}),
      aggregate::testing::Pt("http", {Tag("host", "h2"), F("latency", 2.5)}),
      aggregate::testing::Pt("disk", {F("latency", 1.0)}),
  };
  double sent = metrics::MetricValue("quorvel_io_aggr_send_points_total", {"unknown", "metric"});
  auto res = env.aggr.Process(Category::kMetric, "http", pts);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->Points.size(), 3u);
  EXPECT_EQ(res->SelectedPoints, 2);
  EXPECT_EQ(res->BatchPackages, 2);
  // There is no DrainUploads here, unlike for packets: the metric uploads must have arrived by the
  // time Process returns.
  auto ups = env.Received("/v1/aggregate");
  ASSERT_FALSE(ups.empty());
  for (const auto& r : ups) {
    aggregate::Batchs b;
    ASSERT_TRUE(b.Unmarshal(r.body).ok());
    EXPECT_EQ(Header(r, "Orlume-Pick-Key"), absl::StrCat(b.pick_key));
    // Metric uploads carry the pick key in both headers, while trace packets have no routing key.
    EXPECT_EQ(Header(r, "Orlume-Routing-Key"), absl::StrCat(b.pick_key));
  }
  EXPECT_EQ(metrics::MetricValue("quorvel_io_aggr_send_points_total", {"unknown", "metric"}),
            sent + 2);

  // A failing gateway never fails the call: the batches are dropped.
  env.server().Script("/v1/aggregate", {{.status = 500}});
  res = env.aggr.Process(Category::kMetric, "http", pts);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->Points.size(), 3u);
}

}  // namespace process_test
}  // namespace qv::feed::aggr
