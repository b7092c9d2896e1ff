/*
 * Checks which group headers Write puts on the bodies it builds, and when it refuses points.
 * WriteAndCollect sets its own Callback through an option, so Write chooses neither a queue nor a
 * direct send, and the grouping cases look at the bodies themselves. The refusal tests leave
 * Callback unset and so depend on the category having a queue.
 */
#include <set>

#include "gateway/wal/halvern_wal.h"
#include "gateway/wal/wal_client_fixture.h"
#include "gateway/wal/wal_test_util.h"
#include "metrics/test_gather.h"
#include "point/point.h"

namespace qv::gateway {
namespace {

using point::Category;

// The group headers of the bodies one Write builds.
struct Built {
  // One entry per body: a multiset, because group order does not matter but a value seen twice
  // must show.
  std::multiset<std::string> values;
  std::set<std::string> header_keys;
  absl::Status status;
};

Built WriteAndCollect(testing::WALClient& c, Category cat, std::vector<point::PointRef> pts) {
  Built out;
  out.status = c.wal().Write(
      {WithCategory(cat), WithPoints(pts), [&out](Writer& w) {
         // Write fills in a Callback only when the options left it empty, so this one stays.
         w.Callback = [&out](Writer& wr, std::unique_ptr<Body> b) {
           for (const auto& [k, v] : wr.HTTPHeaders) {
             // The prefix matches both X-Global-Tags and X-Global-Tags-V2; header_keys then tells
             // which one was used.
             if (k.rfind("X-Global-Tags", 0) == 0) {
               out.header_keys.insert(k);
               out.values.insert(v);
             }
           }
           PutBody(std::move(b));
           return absl::OkStatus();
         };
       }});
  return out;
}

point::PointRef Pt(std::string name, point::KVs kvs) {
  return point::NewPoint(std::move(name), std::move(kvs), {point::WithTimestamp(1700000000000000000)});
}

// Global tags only name the keys, while the values come from the point: host "ignored" must not
// show, and a point without a host gives an empty value. "category" takes the category written,
// and "source" on a logging point takes the point's name, listed after its own source tag if it
// has one. With neither tags nor keys, Write skips grouping even when the sinker is on.
TEST(Write, SinkerGrouping) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  struct Case {
    const char* name;
    bool sinker;
    Tags global;
    std::vector<std::string> customer_keys;
    std::string version;
    Category cat;
    std::vector<point::PointRef> pts;
    std::multiset<std::string> want_values;
    std::string want_key;  // "" when no group header is set
  } cases[] = {
      {"by host",
       true,
       {{"host", "ignored"}},
       {},
       "",
       Category::kMetric,
       {Pt("cpu", point::KVs{}.AddTag("host", "a").Add("f", int64_t{1})),
        Pt("cpu", point::KVs{}.AddTag("host", "b").Add("f", int64_t{1})),
        Pt("cpu", point::KVs{}.Add("f", int64_t{1}))},
       {"host=a", "host=b", ""},
       "X-Global-Tags"},
      {"v2 escapes the value",
       true,
       {{"host", "x"}},
       {},
       "v2",
       Category::kMetric,
       {Pt("cpu", point::KVs{}.AddTag("host", "a b").Add("f", int64_t{1}))},
       {"host=a+b"},
       "X-Global-Tags-V2"},
      {"customer key from the point name",
       true,
       {},
       {"source"},
       "",
       Category::kLogging,
       {Pt("nginx", point::KVs{}.Add("message", "m"))},
       {"source=nginx"},
       "X-Global-Tags"},
      {"point's own pair first",
       true,
       {},
       {"source"},
       "",
       Category::kLogging,
       {Pt("nginx", point::KVs{}.AddTag("source", "own").Add("message", "m"))},
       {"source=own,source=nginx"},
       "X-Global-Tags"},
      {"category as a global tag key",
       true,
       {{"category", "x"}, {"host", "x"}},
       {},
       "",
       Category::kMetric,
       {Pt("cpu", point::KVs{}.AddTag("host", "a").Add("f", int64_t{1}))},
       {"host=a,category=metric"},
       "X-Global-Tags"},
      {"sinker on without tags or keys",
       true,
       {},
       {},
       "",
       Category::kMetric,
       {Pt("cpu", point::KVs{}.AddTag("host", "a").Add("f", int64_t{1}))},
       {},
       ""},
      {"sinker off",
       false,
       {{"host", "x"}},
       {},
       "",
       Category::kMetric,
       {Pt("cpu", point::KVs{}.AddTag("host", "a").Add("f", int64_t{1}))},
       {},
       ""},
  };
  for (const Case& c : cases) {
    // Each case gets a directory of its own, so no client meets another's files.
    testing::WALClient client(dir.At(c.name), {srv.URL() + "?token=tkn_abc"}, [&](Halvern& hv) {
      hv.EnableSinker = c.sinker;
      hv.SinkerHeaderVersion = c.version;
      hv.GlobalCustomerKeys = c.customer_keys;
    });
    client.hv().UpdateGlobalTags(c.global);
    // The metric may have no entry before the first grouped write, which is taken as 0; several
    // cases share a category, so later ones start above that.
    const double grouped0 = [&] {
      auto m = metrics::FindMetric("quorvel_io_grouped_request", {std::string(point::String(c.cat))});
      return m ? static_cast<double>(m->summary().sample_count()) : 0.0;
    }();
    Built b = WriteAndCollect(client, c.cat, c.pts);
    ASSERT_TRUE(b.status.ok()) << c.name << b.status;
    EXPECT_EQ(b.values, c.want_values) << c.name;
    if (c.want_key.empty()) {
      EXPECT_TRUE(b.header_keys.empty()) << c.name;
    } else {
      EXPECT_EQ(b.header_keys, std::set<std::string>{c.want_key}) << c.name;
      auto m = metrics::FindMetric("quorvel_io_grouped_request", {std::string(point::String(c.cat))});
      ASSERT_TRUE(m.has_value()) << c.name;
      // One sample per Write, not per group: "by host" makes three groups and still adds 1.
      EXPECT_EQ(m->summary().sample_count() - grouped0, 1u) << c.name;
    }
  }
}

// Dial testing has no queue, so Write refuses before it builds a body and counts all 4 points as
// dropped. The workers are started first, so that their absence cannot be the reason for the
// failure.
TEST(Write, CategoryWithoutQueueFailsAndCounts) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  testing::WALClient client(dir.path(), {srv.URL() + "?token=tkn_abc"});
  std::vector<point::PointRef> pts = testing::MetricPoints(4);
  auto drops = [] {
    return metrics::MetricValue("quorvel_io_wal_point_total",
                                {std::string(point::Alias(Category::kDialTesting)), "drop"});
  };
  const double d0 = drops();
  ASSERT_TRUE(client.wal().StartFlushWorkers().ok());
  absl::Status s = client.wal().Write({WithCategory(Category::kDialTesting), WithPoints(pts)});
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "WAL on dialtesting not set, should not been here");
  EXPECT_EQ(drops() - d0, 4);
  EXPECT_EQ(srv.RequestCount(), 0u);
}

// SetupWAL makes a queue for kMetric, so the refusal here comes from leaving out
// StartFlushWorkers, not from the category.
TEST(Write, BeforeFlushWorkersFails) {
  net::testing::StandInServer srv;
  base::TestTempDir dir;
  testing::WALClient client(dir.path(), {srv.URL() + "?token=tkn_abc"});
  std::vector<point::PointRef> pts = testing::MetricPoints(1);
  EXPECT_FALSE(client.wal().Write({WithCategory(Category::kMetric), WithPoints(pts)}).ok());
}

}  // namespace
}  // namespace qv::gateway
