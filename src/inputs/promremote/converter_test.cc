/*
 * Checks how remote-write requests become metric points, from comparing text and choosing names up
 * to parsing whole requests. The naming tests put a single name to a Converter, while the parse
 * tests encode series to wire bytes, unmarshal them and compare the line protocol of the points.
 * The receive time is one fixed constant, so expected timestamps are exact. Record sharing does
 * not show in line protocol, so the last tests compare record pointers and then change one point
 * to see that the others keep their values.
 */
#include "inputs/promremote/converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "absl/strings/str_join.h"
#include "inputs/promremote/self_metrics.h"
#include "inputs/promremote/series_points.h"
#include "prom/remote_write_testing.h"

namespace qv::inputs::promremote {
namespace {

using ::qv::prom::testing::EncodeWriteRequest;
using ::qv::prom::testing::SeriesSpec;

// The receive time handed to Parse. A sample without a time of its own must come out as
// 1700000060000000000 ns, which differs from every timestamp set in a sample below.
const absl::Time kNow = absl::FromUnixMillis(1700000060000);

// One row of the naming table: GetNames(metric, job) under cfg must return measurement and field.
struct NamingCase {
  const char* name;
  RemoteWriteConfig cfg;
  std::string metric, job;
  std::string measurement, field;
};

// Builds a configuration for a table row. The rules are cleared before f runs, so a row sees only
// the measurement rules it sets itself; clearing afterwards would wipe those too.
RemoteWriteConfig With(std::function<void(RemoteWriteConfig&)> f) {
  RemoteWriteConfig c;
  c.measurements.clear();
  f(c);
  return c;
}

// Every length around the word sizes, equal in separate buffers and with one
// byte changed at every place.
TEST(RemoteWriteSameText, EveryLengthAndPlace) {
  for (size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::string a;
    // Letters repeat after 26, so byte 26 is 'a' again and the strings hold lower-case letters
    // only.
    for (size_t i = 0; i < n; ++i) a += static_cast<char>('a' + i % 26);
    const std::string b = a;
    EXPECT_TRUE(SameText(a, b));
    // The longer text begins with all of a, so only a comparison of the lengths can tell the two
    // apart.
    EXPECT_FALSE(SameText(a, a + "x"));
    for (size_t i = 0; i < n; ++i) {
      std::string c = a;
      // Flips one bit, which turns a lower-case letter into its capital ('a' 0x61 becomes 'A'
      // 0x41), so c differs from a at exactly this byte.
      c[i] ^= 0x20;
      EXPECT_FALSE(SameText(a, c)) << "byte " << i;
      EXPECT_FALSE(SameText(c, a)) << "byte " << i;
    }
  }
}

// The rows follow the order of precedence: measurement_name, then the job, then the prefix rules,
// then a cut at the first underscore. With "node_cpu_seconds_total" the cut gives "node" and
// "cpu_seconds_total"; "up" has no underscore and serves as both names.
TEST(RemoteWriteNames, Rules) {
  const NamingCase cases[] = {
      {"measurement_name wins, with the prefix", With([](auto& c) {
         // Set together with job_as_measurement to show which one wins. The field stays the whole
         // metric name, since nothing was cut off for the measurement.
         c.measurement_name = "m";
         c.measurement_prefix = "p_";
         c.job_as_measurement = true;
       }),
       "cpu_usage", "node", "p_m", "cpu_usage"},
      {"job as measurement, no prefix", With([](auto& c) {
         // The configured prefix is not put before a job name: the result is "node", not "p_node".
         c.job_as_measurement = true;
         c.measurement_prefix = "p_";
       }),
       "cpu_usage", "node", "node", "cpu_usage"},
      {"job as measurement without a job falls back", With([](auto& c) {
         c.job_as_measurement = true;
       }),
       "cpu_usage", "", "cpu", "usage"},
      {"first matching rule", With([](auto& c) {
         // Both rules match this metric, so their order decides. With "etcd_" first the result
         // would be "etcd" and "network_peer_sent_total".
         c.measurements = {{"", "etcd_network_", "etcd_network"}, {"", "etcd_", "etcd"}};
       }),
       "etcd_network_peer_sent_total", "", "etcd_network", "peer_sent_total"},
      {"rule with an empty name keeps it empty", With([](auto& c) {
         // A match counts even when the rule's name is empty. Falling back to the underscore cut
         // would give "p_etcd" instead of "p_".
         c.measurements = {{"", "etcd_", ""}};
         c.measurement_prefix = "p_";
       }),
       "etcd_x", "", "p_", "x"},
      {"rule with an empty prefix matches all", With([](auto& c) {
         c.measurements = {{"", "", "all"}};
       }),
       "up", "", "all", "up"},
      {"no underscore", With([](auto&) {}), "up", "", "up", "up"},
      {"leading underscore", With([](auto& c) { c.measurement_prefix = "p_"; }), "_private", "",
       "p_", "private"},
      {"cut at the first underscore", With([](auto&) {}), "node_cpu_seconds_total", "", "node",
       "cpu_seconds_total"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Converter conv(c.cfg, {}, nullptr);
    auto [m, f] = conv.GetNames(c.metric, c.job);
    EXPECT_EQ(m, c.measurement);
    EXPECT_EQ(f, c.field);
  }
}

// Offers the labels a, ab, b and c to TagFilter and joins those it keeps. Names must match in
// full, while patterns may match anywhere unless they are anchored.
TEST(RemoteWriteNames, TagFilter) {
  struct {
    const char* name;
    RemoteWriteConfig cfg;
    std::string kept;  // of a,ab,b,c
  } cases[] = {
      {"nothing configured", With([](auto&) {}), "a,ab,b,c"},
      {"ignore by name and pattern", With([](auto& c) {
         // The name "a" drops only the label a, and "^b" drops b but not ab, whose b is not at the
         // start.
         c.tags_ignore = {"a"};
         c.tags_ignore_regex = {"^b"};
       }),
       "ab,c"},
      {"only by name and pattern (anywhere in the name)", With([](auto& c) {
         // The unanchored "b" keeps both ab and b, and the name list adds c; a matches neither and
         // goes.
         c.tags_only = {"c"};
         c.tags_only_regex = {"b"};
       }),
       "ab,b,c"},
      {"both lists cancel", With([](auto& c) {
         // Each list alone would drop something. Set together neither applies, so all four labels
         // stay.
         c.tags_ignore = {"a"};
         c.tags_only = {"b"};
       }),
       "a,ab,b,c"},
      {"a list of bad patterns still counts", With([](auto& c) { c.tags_only_regex = {"("}; }),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> bad;
    Converter conv(c.cfg, {}, &bad);
    std::vector<std::string> kept;
    for (const char* l : {"a", "ab", "b", "c"}) {
      if (conv.TagFilter(l)) kept.push_back(l);
    }
    // Joining nothing gives an empty string, as the row with the pattern "(" expects: it does not
    // compile, yet the only-list still counts as set and no label passes it.
    EXPECT_EQ(absl::StrJoin(kept, ","), c.kept);
  }
}

// The line protocol of every point, in order.
std::vector<std::string> Lines(const std::vector<point::PointRef>& pts) {
  std::vector<std::string> out;
  for (const auto& p : pts) out.push_back(p->LineProto());
  return out;
}

// One row of the parse table. `merged` goes to the constructor as the configured tags, `request`
// to Parse as the tags of that one request. A series is its labels followed by its samples, each a
// value and a time in milliseconds: {1, 1700000000123} becomes "1 1700000000123000000".
struct ParseCase {
  const char* name;
  RemoteWriteConfig cfg;
  TagMap merged, request;
  std::vector<SeriesSpec> series;
  std::vector<std::string> want;  // empty with `error`: fails
  std::string error;
};

// Whole lines are compared, so a tag too many fails a row as surely as a wrong value. In the
// precedence row k is set in three places and the label wins, while c and r are each set once and
// pass through.
TEST(RemoteWriteParse, Table) {
  // Prometheus marks a series that has gone stale with a NaN sample, so real senders do produce
  // these.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ParseCase cases[] = {
      {"one sample",
       {},
       {},
       {},
       {{{{"__name__", "up"}, {"job", "a"}}, {{1, 1700000000123}}}},
       {"up,job=a up=1 1700000000123000000"}},
      {"precedence: label over header/query over configured",
       {},
       {{"k", "conf"}, {"c", "conf"}},
       {{"k", "req"}, {"r", "req"}},
       {{{{"__name__", "m_f"}, {"k", "label"}}, {{2, 1}}}},
       {"m,c=conf,k=label,r=req f=2 1000000"}},
      {"request tag over configured",
       {},
       {{"k", "conf"}},
       {{"k", "req"}},
       {{{{"__name__", "m_f"}}, {{2, 1}}}},
       {"m,k=req f=2 1000000"}},
      {"field replaces a label of its name",
       {},
       {},
       {},
       {{{{"__name__", "m_f"}, {"f", "tag"}}, {{3, 1}}}},
       {"m f=3 1000000"}},
      {"NaN skipped, zero timestamp takes the receive time",
       {},
       {},
       {},
       {{{{"__name__", "a_b"}}, {{nan, 5}, {4, 0}, {5, -3}}}},
       {"a b=4 1700000060000000000", "a b=5 1700000060000000000"}},
      {"renames and filters, job after renaming",
       With([](auto& c) {
         // The job is looked up after renaming: "team" becomes "job", so its value "t" names the
         // measurement and also stays as the tag job=t.
         c.tags_rename = {{"instance", "host_addr"}, {"team", "job"}};
         c.tags_ignore = {"drop"};
         c.job_as_measurement = true;
       }),
       {},
       {},
       {{{{"__name__", "x_y"}, {"instance", "i:1"}, {"team", "t"}, {"drop", "d"}}, {{1, 1}}}},
       {"t,host_addr=i:1,job=t x_y=1 1000000"}},
      {"filters by metric and measurement name",
       With([](auto& c) {
         // "keep" may stand anywhere in the metric name, so "a_keep" passes and "drop_a" does not.
         // The measurement filter sees the name with its prefix; "^p_" would match none of these
         // otherwise.
         c.metric_name_filter = {"keep"};
         c.measurement_name_filter = {"^p_"};
         c.measurement_prefix = "p_";
       }),
       {},
       {},
       {{{{"__name__", "keep_a"}}, {{1, 1}}},
        {{{"__name__", "drop_a"}}, {{1, 1}}},
        {{{"__name__", "a_keep"}}, {{1, 1}}}},
       {"p_keep a=1 1000000", "p_a keep=1 1000000"}},
      {"series without a name fails the whole request",
       {},
       {},
       {},
       {{{{"__name__", "a_b"}}, {{1, 1}}}, {{{"job", "x"}}, {{1, 1}}}},
       {},
       "metric name \"__name__\" not found in tag-set or empty"},
      {"empty name fails",
       {},
       {},
       {},
       {{{{"__name__", ""}}, {{1, 1}}}},
       {},
       "metric name \"__name__\" not found in tag-set or empty"},
      {"timestamp past the nanosecond range fails",
       {},
       {},
       {},
       {{{{"__name__", "a_b"}}, {{1, std::numeric_limits<int64_t>::max() / 1000}}}},
       {},
       "timestamp 9223372036854775 ms out of range"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Converter conv(c.cfg, c.merged, nullptr);
    ::qv::prom::WriteRequest wr;
    // Kept in a local because the decoded record refers into these bytes, which must last until
    // Parse has read the labels.
    const std::string body = EncodeWriteRequest(c.series);
    ASSERT_TRUE(wr.Unmarshal(body).ok());
    // A copy, since Parse takes the request's tags by mutable reference and may remove entries,
    // and the table row is const.
    TagMap req = c.request;
    auto pts = conv.Parse(wr, req, kNow);
    // An unexpected success fails here too, as an OK status has an empty message. In the range
    // row, 9223372036854775 ms would be about 9.2e21 ns, far past the int64 limit of about 9.2e18.
    if (!c.error.empty()) {
      EXPECT_EQ(pts.status().message(), c.error);
      continue;
    }
    ASSERT_TRUE(pts.ok()) << pts.status();
    EXPECT_EQ(Lines(*pts), c.want);
  }
}

TEST(RemoteWriteParse, SourceLabelsTheMetricsAndIsNoTag) {
  Converter conv(RemoteWriteConfig{}, {}, nullptr);
  ::qv::prom::WriteRequest wr;
  // Both samples have timestamp zero, so each Parse of this request adds two to the counter of its
  // source.
  const std::string body = EncodeWriteRequest({{{{"__name__", "a_b"}}, {{1, 0}, {2, 0}}}});
  ASSERT_TRUE(wr.Unmarshal(body).ok());
  // Counts are compared as differences, because other tests in the same process may have raised
  // the counters already.
  const double before = NoTimePoints("conv-test");
  const double before_default = NoTimePoints("default");
  TagMap req = {{"__source", "conv-test"}};
  auto pts = conv.Parse(wr, req, kNow);
  ASSERT_TRUE(pts.ok());
  EXPECT_EQ(Lines(*pts)[0], "a b=1 1700000060000000000");
  EXPECT_FALSE(req.contains("__source"));
  EXPECT_EQ(NoTimePoints("conv-test") - before, 2);
  TagMap none;
  // The same record can be parsed again. With no "__source" among the tags, its samples count
  // under "default".
  ASSERT_TRUE(conv.Parse(wr, none, kNow).ok());
  EXPECT_EQ(NoTimePoints("default") - before_default, 2);

  // Sources come from the URL: past the bound new ones count under one value.
  const double before_other = NoTimePoints(std::string(kOtherSources));
  // Five more names than the bound, so at least five find no place of their own even if no source
  // had been seen before.
  for (size_t i = 0; i < kMaxSources + 5; ++i) {
    TagMap many = {{"__source", "many-" + std::to_string(i)}};
    ASSERT_TRUE(conv.Parse(wr, many, kNow).ok());
  }
  // At least five sources with two samples each give ten. The count is higher when earlier
  // sources, such as "conv-test", already hold places.
  EXPECT_GE(NoTimePoints(std::string(kOtherSources)) - before_other, 2 * 5);
  EXPECT_EQ(NoTimePoints("conv-test") - before, 2) << "a source seen first keeps its series";
}

// Consecutive series that repeat a label hold one record for it; a label the
// checker repairs has a record in each point. A change made through one
// point's list leaves the other points as they were.
// The points the default converter makes of a request of `series`.
std::vector<point::PointRef> PointsOf(const std::vector<SeriesSpec>& series) {
  Converter conv(RemoteWriteConfig{}, {}, nullptr);
  ::qv::prom::WriteRequest wr;
  const std::string body = EncodeWriteRequest(series);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one to
  // return.
  EXPECT_TRUE(wr.Unmarshal(body).ok());
  TagMap req;
  auto pts = conv.Parse(wr, req, kNow);
  EXPECT_TRUE(pts.ok()) << pts.status();
  // The body and the record end with this function, so the points must own their text. A failed
  // parse gives an empty list, which the callers' size checks catch.
  return pts.ok() ? *std::move(pts) : std::vector<point::PointRef>{};
}

// The record of the first entry of `key` in point i.
const point::Field* RecordOf(const std::vector<point::PointRef>& pts, size_t i,
                             std::string_view key) {
  for (const point::FieldRef& f : pts[i]->KVs()) {
    if (f->key == key) return f.get();
  }
  // Two nulls would compare equal, so ask only for keys that the points hold, as the tests below
  // do.
  return nullptr;
}

// Points 0 and 1 come from the first series, 2 and 3 from the second, and 4 from the third. The
// newline in the first "note" is what makes the checker repair it.
TEST(RemoteWriteParse, RepeatedLabelsShareRecords) {
  const std::vector<point::PointRef> pts = PointsOf({
      {{{"__name__", "a_b"}, {"host", "h1"}, {"note", "x\n"}}, {{1, 0}, {2, 0}}},
      {{{"__name__", "a_c"}, {"host", "h1"}, {"note", "y"}}, {{3, 0}, {4, 0}}},
      {{{"__name__", "a_d"}, {"host", "h1"}, {"note", "y"}}, {{5, 0}}},
  });
  ASSERT_EQ(pts.size(), 5u);
  auto record = [&](size_t i, std::string_view key) { return RecordOf(pts, i, key); };
  // The checker repaired "note" in the first two points: each has its own.
  EXPECT_NE(record(0, "note"), record(1, "note"));
  // "host" needed no repair itself, but the points whose "note" was repaired do not share it
  // either.
  EXPECT_NE(record(0, "host"), record(1, "host"));
  EXPECT_EQ(pts[0]->GetTag("note"), "x ");
  EXPECT_EQ(pts[1]->GetTag("note"), "x ");
  // Point 3 is a second sample of the same series and point 4 belongs to the next one, so sharing
  // is checked both within a series and across two.
  for (size_t i : {3, 4}) {
    EXPECT_EQ(record(i, "host"), record(2, "host")) << i;
    EXPECT_EQ(record(i, "note"), record(2, "note")) << i;
  }

  // The change has to replace the record in this point's list. Writing into the shared record
  // would turn points 2 and 4 to "h2" as well.
  pts[3]->SetTag("host", "h2");
  EXPECT_EQ(pts[3]->GetTag("host"), "h2");
  EXPECT_EQ(pts[2]->GetTag("host"), "h1");
  EXPECT_EQ(pts[4]->GetTag("host"), "h1");
}

// A tag a point passed unwarned is shared by every later point of the
// request that holds it, wherever its list holds it; changing it in one
// point leaves the others as they were.
TEST(RemoteWriteParse, RepeatedTagsShareRecordsAcrossPlaces) {
  const std::vector<point::PointRef> pts = PointsOf({
      {{{"__name__", "a_b"}, {"host", "h1"}, {"cpu", "0"}}, {{1, 0}}},
      {{{"__name__", "a_c"}, {"zone", "z"}, {"cpu", "0"}, {"host", "h1"}}, {{2, 0}}},
      {{{"__name__", "a_d"}, {"cpu", "1"}}, {{3, 0}}},
      {{{"__name__", "a_e"}, {"cpu", "0"}}, {{4, 0}}},
  });
  ASSERT_EQ(pts.size(), 4u);
  auto record = [&](size_t i, std::string_view key) { return RecordOf(pts, i, key); };
  EXPECT_EQ(record(1, "host"), record(0, "host"));
  EXPECT_EQ(record(1, "cpu"), record(0, "cpu"));
  // The same key with another value needs its own record.
  EXPECT_NE(record(2, "cpu"), record(0, "cpu"));
  // Point 2 with cpu=1 lies in between, so looking only at the previous point would not find this
  // record.
  EXPECT_EQ(record(3, "cpu"), record(0, "cpu"));

  pts[1]->SetTag("cpu", "7");
  // Removal must take the entry out of this list only; point 0 still holds the record.
  pts[3]->Del("cpu");
  EXPECT_EQ(pts[1]->GetTag("cpu"), "7");
  EXPECT_EQ(pts[0]->GetTag("cpu"), "0");
  EXPECT_EQ(pts[2]->GetTag("cpu"), "1");
  EXPECT_FALSE(pts[3]->KVs().Has("cpu"));
}

}  // namespace
}  // namespace qv::inputs::promremote
