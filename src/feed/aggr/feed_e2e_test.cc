// The aggregator as the feed's first step, against the stand-in gateway.

#include <gtest/gtest.h>

#include "feed/aggr/test_env.h"
#include "feed/io.h"

namespace qv::feed::aggr {
namespace feed_e2e_test {

using aggregate::testing::F;
using point::Category;

// Feeds points through the global feed with a recording output behind it, so each test can compare
// what the gateway received with what went on.
class AggrFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    feed::ResetIO();
    out = std::make_shared<feed::fake::RecordingOutput>();
    feed::GetIO().foHalvern = out;
    feed::GetIO().withTimeCorrect = false;
    env.WriteRules(testing::kTraceRules);
    // Loading the rules by a direct call makes them active before the first Feed, with no reload
    // thread to wait for.
    env.aggr.ReloadConfigs();
    // The feed shares the record; the fixture keeps it alive.
    feed::GetIO().Aggr = std::shared_ptr<Aggregator>(&env.aggr, [](Aggregator*) {});
  }
  // TearDown runs before env is destroyed, and the feed's pointer to env.aggr does not own it.
  void TearDown() override { feed::ResetIO(); }

  size_t WrittenPoints() {
    size_t n = 0;
    for (const auto& w : out->writes) n += w.pts.size();
    return n;
  }

  testing::GatewayEnv env;
  std::shared_ptr<feed::fake::RecordingOutput> out;
};

TEST_F(AggrFeedTest, TracesAreConsumedAndLogsWithoutGroupGoOn) {
  std::vector<point::PointRef> spans;
  for (int t = 0; t < 3; t++) {
    for (int s = 0; s < 4; s++) spans.push_back(testing::Span(absl::StrCat("trace-", t)));
  }
  ASSERT_TRUE(
      feed::DefaultFeeder()->Feed(Category::kTracing, spans, {feed::WithSource("ddtrace")}).ok());
  // Nothing may be written even before the uploads have run, since spans are taken out of the feed
  // when they are queued.
  EXPECT_EQ(WrittenPoints(), 0u);
  // Uploads run on background senders, so reading the received requests without draining first
  // would be a race.
  env.aggr.DrainUploads();
  auto got = env.Received("/v1/tail_sampling");
  // Three traces of four spans each give one packet per trace: three requests holding 12 points
  // together.
  ASSERT_EQ(got.size(), 3u);
  int points = 0;
  for (const auto& r : got) {
    aggregate::DataPacket p;
    ASSERT_TRUE(p.Unmarshal(r.body).ok());
    EXPECT_EQ(p.source, "ddtrace");
    points += p.point_count;
  }
  EXPECT_EQ(points, 12);

  ASSERT_TRUE(feed::DefaultFeeder()
                  ->Feed(Category::kLogging,
                         {testing::Log({F("user", "u")}), testing::Log({F("msg", "x")})},
                         {feed::WithSource("nginx")})
                  .ok());
  // The traces added nothing to the output, so this single point is one of the two log records;
  // the other was taken for upload.
  EXPECT_EQ(WrittenPoints(), 1u);
}

TEST_F(AggrFeedTest, AFailingGatewayLetsTracesGoOn) {
  env.server().Script("/v1/tail_sampling", {{.status = 500}});
  ASSERT_TRUE(feed::DefaultFeeder()
                  ->Feed(Category::kTracing, {testing::Span("a"), testing::Span("b")},
                         {feed::WithSource("ddtrace")})
                  .ok());
  // Feed succeeds despite the 500 because the upload's outcome comes later. The two spans reach
  // the output only once their uploads have failed, hence the drain before counting.
  env.aggr.DrainUploads();
  EXPECT_EQ(WrittenPoints(), 2u);
}

}  // namespace feed_e2e_test
}  // namespace qv::feed::aggr
