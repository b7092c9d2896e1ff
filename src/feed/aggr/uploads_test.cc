/*
 * Checks the upload path from choosing an endpoint to the bytes a local server receives. Some
 * tests drive the whole aggregator with rules and spans, while others call the splitters, the
 * buffer pool or the sender pool directly with built records. PacketOf and BatchsOf make records
 * whose size is set by a text length, so a limit can be chosen to force a known number of pieces.
 * Tests of packet uploads drain the queue before counting requests; metric sends have finished
 * when the call returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "feed/aggr/marshal_pool.h"
#include "feed/aggr/send_pool.h"
#include "feed/aggr/split.h"
#include "feed/aggr/test_env.h"
#include "gateway/halvern.h"
#include "point/compact.h"

namespace qv::feed::aggr {
namespace uploads_test {

using testing::GatewayEnv;

TEST(AggrUploads, EndpointsTokenAndLimit) {
  GatewayEnv env(3);
  // Pick key 7 goes to the second endpoint, with the route's path and the
  // endpoint's query.
  std::string url = env.aggr.GetEndpoint(7, kRouteTailSampling);
  // Three endpoints and key 7 give 7 % 3 = 1, the second server. Key 1 below lands there as well.
  EXPECT_EQ(url, env.server(1).URL() + "/v1/tail_sampling?token=" + testing::kToken);
  EXPECT_EQ(env.aggr.GetEndpoint(1, kRouteTailSamplingConfig),
            env.server(1).URL() + "/v1/tail_sampling_config?token=" + testing::kToken);
  // An unknown route gives the endpoint without a path but with its query, not an empty string.
  EXPECT_EQ(env.aggr.GetEndpoint(1, "nope"), env.server(1).URL() + "?token=" + testing::kToken);
  EXPECT_EQ(env.aggr.DefaultToken(), testing::kToken);
  EXPECT_EQ(env.aggr.MaxRawBodySizeLimit(), 1048576);
  // A positive MaxRawBodySize set on the aggregator replaces the default of 1048576 bytes, which
  // is 1 MiB.
  env.aggr.MaxRawBodySize = 10;
  EXPECT_EQ(env.aggr.MaxRawBodySizeLimit(), 10);

  Aggregator bare(nullptr, &env.exit);
  EXPECT_EQ(bare.GetEndpoint(1, kRouteAggregate), "");  // no endpoints, no gateway
  // The first address lacks its closing bracket and does not parse, and key 0 selects it. The
  // second parses but has an empty token, so no token is found in either.
  bare.Endpoints = {"http://[::1", "http://h/?token="};
  EXPECT_EQ(bare.GetEndpoint(0, kRouteAggregate), "");
  EXPECT_EQ(bare.DefaultToken(), "");
  // Without InitHTTP there is no transport: the upload fails and is counted.
  bare.Endpoints = {env.server().URL()};
  aggregate::Batchs b;
  // One default batch is enough to pass the checks for empty input and reach the upload. It has no
  // points, so its point count is 0.
  b.batchs.resize(1);
  EXPECT_FALSE(bare.SendMetricBatches({{1, b}}).ok());
}

TEST(AggrUploads, GatewayClientRoutes) {
  net::testing::StandInServer gateway;
  std::shared_ptr<gateway::Halvern> hv = gateway::NewDefaultHalvern(
      {gateway::WithURLs({gateway.URL() + "?token=" + testing::kToken})});
  ASSERT_TRUE(hv->Init().ok());
  hv->MaxRawBodySize = 2048;
  base::Sem exit;
  base::TestTempDir dir;
  std::ofstream(dir.At("tail-sampling.toml")) << testing::kTraceRules;
  Aggregator a(nullptr, &exit);
  // No Endpoints are set here, so the URL, the token and the body limit of 2048 must all come from
  // the gateway client.
  a.HV = hv;
  a.LocalConfigDir = dir.path().string();
  a.InitHTTP();
  EXPECT_EQ(a.GetEndpoint(5, kRouteTailSampling),
            gateway.URL() + "/v1/tail_sampling?token=" + testing::kToken);
  EXPECT_EQ(a.DefaultToken(), testing::kToken);
  EXPECT_EQ(a.MaxRawBodySizeLimit(), 2048);
  a.ReloadConfigs();
  ASSERT_TRUE(a.Process(point::Category::kTracing, "x", {testing::Span("a")}).ok());
  // Process has only queued the packet. Without this wait the request might not have arrived when
  // the loop below counts.
  a.DrainUploads();
  size_t packets = 0;
  // Counted by path because other requests may reach the same server, such as the configuration
  // upload after the reload.
  for (const auto& r : gateway.Requests()) packets += r.path == "/v1/tail_sampling";
  EXPECT_EQ(packets, 1u);
}

TEST(AggrUploads, ConfiguredEndpointsReceiveByPickKey) {
  GatewayEnv env(2);
  env.WriteRules(testing::kTraceRules);
  env.aggr.ReloadConfigs();
  // The configuration goes out under the fixed key 1, and 1 % 2 selects the second server, so the
  // first must have received none.
  EXPECT_EQ(env.Received("/v1/tail_sampling_config", 1).size(), 1u);
  EXPECT_TRUE(env.Received("/v1/tail_sampling_config", 0).empty());
  std::vector<point::PointRef> spans;
  // Eight different trace ids make eight packets, one span each.
  for (int i = 0; i < 8; i++) spans.push_back(testing::Span(absl::StrCat("t", i)));
  ASSERT_TRUE(env.aggr.Process(point::Category::kTracing, "x", spans).ok());
  env.aggr.DrainUploads();
  for (int s = 0; s < 2; s++) {
    for (const auto& r : env.Received("/v1/tail_sampling", s)) {
      uint64_t key = std::stoull(std::string(*net::HeaderValue(r.headers, "Orlume-Pick-Key")));
      // Checks that each packet sits on the server its key selects. How the eight divide between
      // the two is left open; only their sum is checked.
      EXPECT_EQ(key % 2, static_cast<uint64_t>(s));
    }
  }
  EXPECT_EQ(
      env.Received("/v1/tail_sampling", 0).size() + env.Received("/v1/tail_sampling", 1).size(),
      8u);
}

aggregate::DataPacket PacketOf(int points, size_t text = 100) {
  std::vector<point::PointRef> pts;
  for (int i = 0; i < points; i++) {
    pts.push_back(aggregate::testing::Pt("span",
                                         {aggregate::testing::F("trace_id", "t"),
                                          aggregate::testing::F("msg", std::string(text, 'x'))},
                                         1000 + i));
  }
  // All points share one trace id, so the result has a single entry, which is copied out before
  // the temporary table goes. The 3 becomes the packet's config_version.
  auto packet = *aggregate::PickTrace("s", pts, 3).begin()->second;
  // Set to recognisable values so that the split test can see them repeated in each piece.
  packet.has_error = true;
  packet.trace_start_time_unix_nano = 5;
  return packet;
}

TEST(AggrUploads, SplitPackets) {
  auto log = base::SLogger("aggr-test");
  aggregate::DataPacket p = PacketOf(10);
  const int64_t whole = static_cast<int64_t>(p.Size());
  struct SplitCase {
    const char* name;
    aggregate::DataPacket packet;
    int64_t limit;
    size_t want_pieces;
  };
  aggregate::DataPacket broken = p;
  // The point count is still 10, so the packet gets past the check for a single point and cannot
  // return early on that ground.
  broken.points_payload = std::string("\x0a\x7f", 2);
  aggregate::DataPacket meta_big = p;
  // A group id as long as the whole packet makes the members alone exceed the limit of the same
  // number.
  meta_big.raw_group_id = std::string(whole, 'g');
  // The extra 20 in the halves case leaves room for the members, which both pieces repeat. At
  // limit 60 each point exceeds the limit through its 100 bytes of text, so ten points make ten
  // pieces.
  std::vector<SplitCase> cases = {
      {"no limit", p, 0, 1},
      {"fits", p, whole, 1},
      {"one point never splits", PacketOf(1, 5000), 100, 1},
      {"members alone reach the limit", meta_big, whole, 1},
      {"unreadable payload", broken, 50, 1},
      {"halves", p, whole / 2 + 20, 2},
      {"single oversize points alone", p, 60, 10},
  };
  for (const auto& tc : cases) {
    auto pieces = SplitDataPacketBySize(tc.packet, tc.limit, *log);
    ASSERT_EQ(pieces.size(), tc.want_pieces) << tc.name;
    // A packet returned whole needs no further checks, and the broken one would not match them.
    if (tc.want_pieces == 1) continue;
    int total = 0;
    for (const auto& piece : pieces) {
      total += piece.point_count;
      EXPECT_TRUE(piece.has_error);
      EXPECT_EQ(piece.trace_start_time_unix_nano, 5);
      EXPECT_EQ(piece.config_version, 3);
      EXPECT_EQ(piece.raw_group_id, "t");
      // Left out at limit 60, where each piece is one point that is larger than the limit.
      if (tc.limit > 60) { EXPECT_LE(static_cast<int64_t>(piece.Size()), tc.limit) << tc.name; }
    }
    EXPECT_EQ(total, 10) << tc.name;
    // Point times run from 1000 to 1009 in order. The last piece must end at 1009 and the first
    // below it, which shows that the maximum is worked out per piece and not copied.
    EXPECT_EQ(pieces.back().max_point_time_unix_nano, 1009) << tc.name;
    EXPECT_LT(pieces.front().max_point_time_unix_nano, 1009) << tc.name;
  }
}

aggregate::Batchs BatchsOf(int n, size_t text) {
  aggregate::Batchs b;
  b.pick_key = 9;
  for (int i = 0; i < n; i++) {
    aggregate::AggregationBatch one;
    one.raw_config = std::string(text, 'c');
    one.routing_key = i + 1;
    b.batchs.push_back(one);
  }
  return b;
}

TEST(AggrUploads, SplitBatchs) {
  auto log = base::SLogger("aggr-test");
  struct SplitCase {
    const char* name;
    aggregate::Batchs record;
    int64_t limit;
    std::vector<size_t> want;  // batches per piece
  };
  // The text lengths decide the outcome. At limit 60 two texts of 40 cannot share a piece, since
  // they need 80. Of the 20-byte ones, three make 60 before any framing, so two is the most that
  // fits.
  std::vector<SplitCase> cases = {
      {"single oversize batch goes whole", BatchsOf(1, 500), 100, {1}},
      {"one per piece", BatchsOf(3, 40), 60, {1, 1, 1}},
      {"oversize batch travels alone", BatchsOf(3, 500), 100, {1, 1, 1}},
      {"packs up to the limit", BatchsOf(4, 20), 60, {2, 2}},
      {"no limit", BatchsOf(4, 20), 0, {4}},
      {"meta reaches the limit", BatchsOf(4, 20), 2, {4}},
  };
  for (const auto& tc : cases) {
    std::vector<size_t> got;
    for (const auto& piece : SplitBatchsBySize(tc.record, tc.limit, *log)) {
      got.push_back(piece.batchs.size());
      EXPECT_EQ(piece.pick_key, 9u);
    }
    EXPECT_EQ(got, tc.want) << tc.name;
  }
  // The two sides of the step where the length prefix grows from one byte to two.
  EXPECT_EQ(FramedSize(127), 129u);
  EXPECT_EQ(FramedSize(128), 131u);
}

TEST(AggrUploads, DirectSends) {
  GatewayEnv env;
  env.WriteRules(testing::kTraceRules);
  env.aggr.ReloadConfigs();
  // Packets without points or payload are passed over; version 0 takes the
  // held configuration's.
  auto unversioned = std::make_shared<aggregate::DataPacket>(PacketOf(2));
  unversioned->config_version = 0;
  auto no_points = std::make_shared<aggregate::DataPacket>(PacketOf(2));
  no_points->point_count = 0;
  auto no_payload = std::make_shared<aggregate::DataPacket>(PacketOf(2));
  no_payload->points_payload.reset();
  ASSERT_TRUE(env.aggr.SendTailSamplingPackages({{1, no_points}, {2, no_payload}}).ok());
  env.aggr.DrainUploads();
  EXPECT_TRUE(env.Received("/v1/tail_sampling").empty());
  // The null entry must be passed over without being dereferenced, which leaves one request for
  // key 3.
  ASSERT_TRUE(env.aggr.SendTailSamplingPackages({{3, unversioned}, {4, nullptr}}).ok());
  env.aggr.DrainUploads();
  auto got = env.Received("/v1/tail_sampling");
  ASSERT_EQ(got.size(), 1u);
  aggregate::DataPacket p;
  ASSERT_TRUE(p.Unmarshal(got[0].body).ok());
  // The packet was sent with version 0, and 5 is the version in kTraceRules.
  EXPECT_EQ(p.config_version, 5);
  EXPECT_EQ(*net::HeaderValue(got[0].headers, "Orlume-Pick-Key"), "3");

  // Oversize records go up in pieces, each under the entry's pick key.
  env.aggr.MaxRawBodySize = 60;
  // The record holds pick key 9 but is filed under 77, and the headers must show 77. The empty
  // record under 78 must cause no request. Four batches at limit 60 go up as two pairs.
  ASSERT_TRUE(env.aggr.SendMetricBatches({{77, BatchsOf(4, 20)}, {78, aggregate::Batchs()}}).ok());
  auto batches = env.Received("/v1/aggregate");
  ASSERT_EQ(batches.size(), 2u);
  for (const auto& r : batches) {
    EXPECT_EQ(*net::HeaderValue(r.headers, "Orlume-Routing-Key"), "77");
    EXPECT_LE(r.body.size(), 60u);
  }
  EXPECT_TRUE(env.aggr.SendMetricBatches({}).ok());
}

TEST(AggrUploads, MarshalPool) {
  aggregate::DataPacket p = PacketOf(3);
  absl::StatusOr<std::string> body = MarshalDataPacketWithPool(&p);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, p.Marshal());
  EXPECT_GE(body->capacity(), kPooledBodyCapacity);
  PutMarshalBody(std::move(*body));
  // The buffer just given back may be the one reused here; its old content must not show in the
  // size.
  EXPECT_EQ(GetMarshalBody(0).size(), 0u);
  EXPECT_EQ(GetMarshalBody(5).size(), 5u);
  EXPECT_EQ(MarshalBatchsWithPool(nullptr).status().message(), "metric batch is nil");
  EXPECT_EQ(MarshalDataPacketWithPool(nullptr).status().message(), "tail sampling package is nil");
}

TEST(AggrUploadsConcurrency, SenderPool) {
  EXPECT_EQ(SendWorkerCount(0), 0u);
  EXPECT_EQ(SendWorkerCount(1), 1u);
  EXPECT_EQ(SendWorkerCount(10), 2u);
  // With no tasks the callback is not called, so passing none is allowed.
  EXPECT_TRUE(RunAsyncSend(0, nullptr).ok());

  std::atomic<int> running{0}, most{0}, ran{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  absl::Status s = RunAsyncSend(10, [&](size_t i) {
    int now = ++running;
    // Raises the recorded maximum without a lock. A failed exchange reloads m, so the loop ends
    // once this thread's value is stored or another has stored one at least as large.
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      threads.insert(std::this_thread::get_id());
    }
    // Keeps tasks running long enough to overlap, so that a pool with too many workers would show
    // in the maximum.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ran++;
    running--;
    return absl::InternalError(absl::StrCat("task ", i));
  });
  // Each task returns an error and all ten still ran, so a failure does not stop the rest.
  EXPECT_EQ(ran.load(), 10);
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(threads.size(), 2u);
  // The first error to arrive is the one returned. Two workers begin with tasks 0 and 1, and
  // either may finish first.
  EXPECT_TRUE(s.message() == "task 0" || s.message() == "task 1") << s;

  std::thread::id caller = std::this_thread::get_id(), seen;
  ASSERT_TRUE(RunAsyncSend(1, [&](size_t) {
                seen = std::this_thread::get_id();
                return absl::OkStatus();
              }).ok());
  // A single task runs on the calling thread.
  EXPECT_EQ(seen, caller);
}

}  // namespace uploads_test
}  // namespace qv::feed::aggr
