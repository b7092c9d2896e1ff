/*
 * Checks rule selection, hash keys, batching, span times and PtWrap against small hand-built
 * points. Rules loads a configuration from TOML and runs Setup on it, and the tests then call the
 * selection methods on the whole set or on a single rule. Expected routing and pick keys are
 * rebuilt step by step with the same hash helpers, which pins the order in which parts are mixed
 * in. Float literals and int64_t or uint64_t casts in the points matter, because the field kind
 * decides how a value is handled.
 */
#include <gtest/gtest.h>

#include "feed/aggregate/ptwrap.h"
#include "feed/aggregate/rules.h"
#include "feed/aggregate/test_points.h"
#include "point/array.h"
#include "point/point.h"

namespace qv::feed::aggregate {
namespace {

using point::Point;
using point::PointRef;

using testing::F;
using testing::Pt;
using testing::Tag;

// Setup has to follow parsing before the rules are used for selection. Both steps use EXPECT, so a
// failure is recorded but the configuration is still returned.
AggregatorConfigure Rules(const std::string& toml) {
  AggregatorConfigure c;
  EXPECT_TRUE(c.UnmarshalTOML(toml).ok());
  absl::Status s = c.Setup();
  EXPECT_TRUE(s.ok()) << s;
  return c;
}

// The patterns carry surrounding spaces on purpose: they must be ignored for cpu and mem to match.
TEST(Select, Measurements) {
  AggregatorConfigure c = Rules(R"(
[[aggregate_rules]]
select = { category = "metric", measurements = [" reg:^cpu ", " mem "], metric_name = ["v"] }
[[aggregate_rules]]
select = { category = "metric", metric_name = ["v"] }
[[aggregate_rules]]
select = { category = "metric", measurements = ["cpu"] }
)");
  // The anchored pattern takes cpu and cpu_total but not xcpu, while the plain entry takes mem and
  // not memory.
  std::vector<PointRef> pts;
  for (const char* m : {"cpu", "cpu_total", "xcpu", "mem", "memory"})
    pts.push_back(Pt(m, {F("v", 1.0)}));
  auto per_rule = c.SelectPoints(pts);
  ASSERT_EQ(per_rule.size(), 3u);
  std::vector<std::string> got;
  for (const auto& p : per_rule[0]) got.push_back(p->Name());
  EXPECT_EQ(got, (std::vector<std::string>{"cpu", "cpu_total", "mem"}));
  EXPECT_EQ(per_rule[1].size(), 5u);  // no measurement list: every measurement
  EXPECT_TRUE(per_rule[2].empty());   // no metric_name: nothing
}

// The pattern matches every key, so whatever is left out is dropped for being a tag or for its
// kind.
TEST(Select, FieldsAndValues) {
  AggregatorConfigure c = Rules(R"(
[[aggregate_rules]]
select = { category = "metric", metric_name = ["reg:.*"] }
)");
  auto arr = point::NewIntArray(std::vector<int64_t>{1, 2});
  ASSERT_NE(arr, nullptr);
  PointRef src = Pt("m",
                    {Tag("host", "h"), F("i", int64_t{5}), F("u", uint64_t{7}), F("f", 1.5),
                     F("b", true), F("s", "txt"), F("d", point::Bytes{"\x01"}), F("a", arr)},
                    42);
  // The printed form is taken before selecting, to catch any change made to the source through a
  // shared field.
  std::string before = src->Pretty();
  auto sel = c.aggregate_rules->at(0)->SelectPoints({src});
  EXPECT_EQ(src->Pretty(), before);  // the source is left as it was
  ASSERT_EQ(sel.size(), 6u);         // not the tag, not the array
  const char* keys[] = {"i", "u", "f", "b", "s", "d"};
  for (size_t i = 0; i < sel.size(); i++) {
    EXPECT_EQ(sel[i]->Name(), "m");
    EXPECT_EQ(sel[i]->UnixNano(), 42);
    // Without group_by, a new point holds just its one selected value; the host tag isn't carried
    // over.
    ASSERT_EQ(sel[i]->KVs().Len(), 1u);
    EXPECT_EQ(sel[i]->KVs()[0]->key, keys[i]);
  }
  // GetF finds a value here only because the integer was converted on selection.
  EXPECT_EQ(sel[0]->GetF("i"), 5.0);  // integers as floats
  EXPECT_EQ(sel[1]->GetF("u"), 7.0);
  EXPECT_EQ(sel[3]->GetB("b"), true);
  EXPECT_EQ(sel[4]->GetS("s"), "txt");
  EXPECT_EQ(sel[5]->GetD("d"), "\x01");
}

// Group-by mixes tags, an integer field and a key no point has. The list is written unsorted to
// show that the order of appended keys comes from the prepared rule and not from the text.
TEST(Select, ConditionsAndGroupBy) {
  AggregatorConfigure c = Rules(R"(
[[aggregate_rules]]
group_by = ["region", "host", "code", "missing"]
select = { category = "metric", metric_name = ["lat", "cnt"], condition = "{ host = 'a' }" }
)");
  PointRef a = Pt("http", {Tag("host", "a"), Tag("region", "eu"), F("code", int64_t{200}),
                           F("lat", 1.0), F("cnt", 2.0)});
  // This point does have lat, so only the condition can exclude it.
  PointRef b = Pt("http", {Tag("host", "b"), F("lat", 3.0)});
  const AggregateRule& rule = *c.aggregate_rules->at(0);
  auto sel = rule.SelectPoints({a, b});
  ASSERT_EQ(sel.size(), 2u);  // two fields of a; b fails the condition
  // Group-by in sorted order: code (field), host (tag), region (tag).
  auto keys = [](const Point& p) {
    std::string out;
    for (const auto& f : p.KVs()) out += f->key + (f->is_tag ? "(tag) " : " ");
    return out;
  };
  // The metric stays in front, which RoutingKey relies on, and the absent key adds nothing.
  EXPECT_EQ(keys(*sel[0]), "lat code host(tag) region(tag) ");
  EXPECT_EQ(keys(*sel[1]), "cnt code host(tag) region(tag) ");
  // A group-by field keeps its integer kind; only the selected metric is turned into a float.
  EXPECT_EQ(sel[0]->GetI("code"), 200);

  // The metric field is hashed last, so the two differ; the pick key is
  // the same for every point of the measurement under the rule.
  EXPECT_NE(rule.RoutingKey(*sel[0]), rule.RoutingKey(*sel[1]));
  EXPECT_EQ(rule.PickKey(*sel[0]), rule.PickKey(*sel[1]));
  // The routing key hashes string values (host, region) only: the integer
  // field code does not enter it.
  uint64_t want = HashCombine(kHashSeed, XXH("http"));
  // Each group-by entry contributes its key and then its value, as two separate steps.
  want = HashCombine(HashCombine(want, XXH("host")), XXH("a"));
  want = HashCombine(HashCombine(want, XXH("region")), XXH("eu"));
  want = HashCombine(want, XXH("lat"));
  EXPECT_EQ(rule.RoutingKey(*sel[0]), want);
  uint64_t pick = HashCombine(kHashSeed, XXH("http"));
  // The pick key takes all four names, even the one that no point carries, and none of their
  // values.
  for (const char* k : {"code", "host", "missing", "region"}) pick = HashCombine(pick, XXH(k));
  EXPECT_EQ(rule.PickKey(*sel[0]), pick);

  // The same point is passed twice to show that grouping keeps duplicates: two land under lat's
  // key and one under cnt's.
  auto groups = rule.GroupbyPoints({sel[0], sel[1], sel[0]});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[want].size(), 2u);
}

// Three rules cover two categories, so each call must use only the rules of the category asked
// for.
TEST(Select, PickPoints) {
  AggregatorConfigure c = Rules(R"(
[[aggregate_rules]]
name = "m1"
group_by = ["host"]
select = { category = "metric", metric_name = ["lat", "cnt"] }
[aggregate_rules.algorithms]
avg = { method = "avg", source_field = "lat" }
[[aggregate_rules]]
name = "m2"
select = { category = "metric", measurements = ["disk"], metric_name = ["used"] }
[[aggregate_rules]]
name = "l"
select = { category = "logging", metric_name = ["lat"] }
)");
  std::vector<PointRef> pts = {
      Pt("http", {Tag("host", "a"), F("lat", 1.0), F("cnt", int64_t{2})}),
      Pt("disk", {Tag("host", "a"), F("used", 3.0)}),
      Pt("http", {Tag("host", "b"), F("lat", 4.0)}),
  };
  auto got = c.PickPoints("metric", pts);
  // m1: http (3 batches, one pick key) and disk (no lat/cnt field: none);
  // m2: disk (1 batch).
  ASSERT_EQ(got.size(), 2u);
  const AggregateRule& m1 = *c.aggregate_rules->at(0);
  // An original point serves for computing the key, since PickKey reads only the measurement name
  // from the point.
  const Batchs& http = got.at(m1.PickKey(*pts[0]));
  EXPECT_EQ(http.pick_key, m1.PickKey(*pts[0]));
  ASSERT_EQ(http.batchs.size(), 3u);
  for (const AggregationBatch& b : http.batchs) {
    EXPECT_EQ(b.config_hash, c.hash);
    EXPECT_EQ(b.pick_key, http.pick_key);
    // Batches refer to the configuration by hash and leave the raw text unset.
    EXPECT_FALSE(b.raw_config.has_value());
    ASSERT_EQ(b.aggregation_opts.size(), 1u);
    EXPECT_EQ(b.aggregation_opts.at("avg"), m1.aggregation_opts.at("avg"));  // shared
    ASSERT_EQ(b.points->arr.size(), 1u);
  }
  // Batches follow the input points and, within a point, its field order: the first http point
  // gives lat then cnt, the second gives lat.
  EXPECT_EQ(http.batchs[0].points->arr[0]->fields[0]->key, "lat");
  EXPECT_EQ(http.batchs[1].points->arr[0]->fields[0]->key, "cnt");
  EXPECT_NE(http.batchs[0].routing_key, http.batchs[2].routing_key);  // host a, host b
  // Batches go on the wire.
  Batchs back;
  // A marshal and unmarshal round trip must lose nothing that Equal compares.
  ASSERT_TRUE(back.Unmarshal(http.Marshal()).ok());
  EXPECT_TRUE(back.Equal(http));

  // The logging rule wants lat, so a point with only cnt creates no group at all, not even an
  // empty one.
  EXPECT_TRUE(c.PickPoints("logging", {Pt("http", {F("cnt", 1.0)})}).empty());
  // Two http points have lat and the rule has no group_by, so both share one pick key; disk has no
  // lat.
  EXPECT_EQ(c.PickPoints("logging", pts).size(), 1u);
  // Categories compare case-sensitively.
  EXPECT_TRUE(c.PickPoints("Metric", pts).empty());

  // A set whose Setup failed midway: rules without a selector are passed over.
  AggregatorConfigure broken;
  ASSERT_TRUE(broken
                  .UnmarshalJSON(R"({"aggregate_rules": [null, {"name": "x"},
                      {"select": {"category": "metric", "metric_name": ["lat"]}}]})")
                  .ok());
  EXPECT_FALSE(broken.Setup().ok());
  // A null rule entry must also be skipped without being dereferenced.
  EXPECT_TRUE(broken.PickPoints("metric", pts).empty());
}

// Inputs are microseconds and results nanoseconds, so 15 becomes 15000.
TEST(Select, GetTime) {
  EXPECT_EQ(GetTime(*Pt("s", {F("start_time", int64_t{15}), F("duration", int64_t{25})})),
            (std::pair<int64_t, int64_t>{15000, 25000}));
  EXPECT_EQ(GetTime(*Pt("s", {F("start_time", 2.9)})).first, 2000);
  // Truncation goes toward zero: -2.9 becomes -2, not -3, before scaling.
  EXPECT_EQ(GetTime(*Pt("s", {F("start_time", -2.9)})).first, -2000);
  // A string isn't parsed as a number, and the unsigned case below isn't read either; both give 0.
  EXPECT_EQ(GetTime(*Pt("s", {Tag("start_time", "15")})).first, 0);
  EXPECT_EQ(GetTime(*Pt("s", {F("start_time", uint64_t{15})})).first, 0);
  EXPECT_EQ(GetTime(*Pt("s", {F("start_time", std::nan(""))})).first, 0);
  // 2^62 fits int64 but a thousand times that doesn't, so the result stops at the maximum.
  EXPECT_EQ(GetTime(*Pt("s", {F("start_time", int64_t{1} << 62)})).first,
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(GetTime(*Pt("s", {})), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(Select, PtWrap) {
  auto arr = point::NewIntArray(std::vector<int64_t>{1});
  ASSERT_NE(arr, nullptr);
  PointRef p = Pt("m", {Tag("k", "v"), F("a", arr), F("i", int64_t{3})});
  PtWrap w(p.get());
  auto a = w.Get("a");
  ASSERT_TRUE(a.has_value());
  // The array is present but has no filter value: a Nil inside the optional, unlike the empty
  // optional for an unknown key.
  EXPECT_EQ(a->kind, filter::Value::Kind::kNil);
  EXPECT_EQ(w.Get("k")->text, "v");
  EXPECT_FALSE(w.Get("none").has_value());

  // Reset switches the wrapper from the live point to the decoded bytes.
  ASSERT_TRUE(w.Reset(p->PB()->Marshal()).ok());
  EXPECT_EQ(w.Get("i")->i, 3);  // read from the decoded record
  ASSERT_TRUE(w.Reset("").ok());
  // Nothing from the previous record may remain after an empty reset.
  EXPECT_FALSE(w.Get("i").has_value());
  // The record ends before the length it announces, and the decoder's message gets the prefix
  // added by Reset.
  EXPECT_EQ(std::string(w.Reset("\x0a\x05").message()), "unmarshal pb point: unexpected EOF");
}

}  // namespace
}  // namespace qv::feed::aggregate
