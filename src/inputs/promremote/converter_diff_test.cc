// The converter's points against the plain way of making them: one NewKV per
// key-value and NewPoint under the option list, sample by sample. The two
// must agree byte for byte (content record, flags, checker warnings) on
// random requests and on a sender-shaped one.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "absl/strings/str_cat.h"
#include "inputs/promremote/converter.h"
#include "point/options.h"
#include "point/point.h"
#include "prom/remote_write_testing.h"

namespace qv::inputs::promremote {
namespace {

using ::qv::prom::testing::EncodeWriteRequest;
using ::qv::prom::testing::SeriesSpec;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A fixed receive time, 60 s after the 1700000000000 ms many samples carry, so both ways stamp
// untimed samples alike.
const absl::Time kReceived = absl::FromUnixMillis(1700000060000);

// Replaces in place or appends, by a plain scan. An entry keeps the position of its first
// appearance, which matters because the marshalled points are compared byte for byte.
void SetPair(Pairs& list, const std::string& key, const std::string& value) {
  for (auto& [k, v] : list) {
    if (k == key) {
      v = value;
      return;
    }
  }
  list.emplace_back(key, value);
}

// One point per sample, each key-value its own record.
std::vector<point::PointRef> Plain(const Converter& conv, const RemoteWriteConfig& cfg,
                                   const TagMap& merged, const TagMap& request,
                                   const std::vector<SeriesSpec>& series) {
  // The same option list as in Parse; a difference here would show up as differing points.
  std::vector<point::Option> opts = point::DefaultMetricOptions();
  opts.push_back(point::WithTime(kReceived));
  Pairs base(merged.begin(), merged.end());
  for (const auto& [k, v] : request) {
    // Parse takes this key out of the request's tags, so the plain way has to leave it out as
    // well.
    if (k != "__source") SetPair(base, k, v);
  }
  std::vector<point::PointRef> out;
  for (const SeriesSpec& s : series) {
    std::string metric;
    // Labels are gathered apart and laid over the base tags later, while the converter writes them
    // straight onto its copy. Both give the same list: known keys are replaced where they stand,
    // new ones follow in order of first appearance.
    Pairs labels;
    for (const auto& [name, value] : s.labels) {
      if (name == "__name__") {
        metric = value;
        continue;
      }
      if (!conv.TagFilter(name)) continue;
      std::string key = name;
      // Walks the renames in map order as the converter does, so chained renames end at the same
      // key.
      for (const auto& [from, to] : cfg.tags_rename) {
        if (key == from) key = to;
      }
      SetPair(labels, key, value);
    }
    std::string job;
    for (const auto& [k, v] : labels) {
      // Keys are unique in this list by now, so this finds the last value written for "job", which
      // is also the one the converter keeps.
      if (k == "job") job = v;
    }
    auto [measurement, field] = conv.GetNames(metric, job);
    // A fresh copy for each series, so labels of one series cannot leak into the next.
    Pairs tags = base;
    for (const auto& [k, v] : labels) SetPair(tags, k, v);
    for (const auto& [value, ts] : s.samples) {
      if (std::isnan(value)) continue;
      point::KVs kvs;
      // Records are built anew for every sample and shared by no two points, which makes this a
      // reference for the converter's reuse of them.
      for (const auto& [k, v] : tags) kvs.push_back(point::NewKV(k, v, {point::WithKVTagSet(true)}));
      // Set after the tags, so that a tag with the field's name gives way to the field.
      kvs.Set(field, value);
      point::PointRef pt = point::NewPoint(measurement, std::move(kvs), opts);
      // There is no range check here, so test timestamps must stay within what Parse accepts.
      pt->SetUnixNano(ts <= 0 ? absl::ToUnixNanos(kReceived) : ts * 1000000);
      out.push_back(std::move(pt));
    }
  }
  return out;
}

void ExpectSame(const std::vector<point::PointRef>& got, const std::vector<point::PointRef>& want) {
  // A fatal assertion leaves the function, so the loop never indexes past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i]->Pretty());
    EXPECT_EQ(got[i]->PB()->Marshal(), want[i]->PB()->Marshal());
    EXPECT_EQ(got[i]->Flags(), want[i]->Flags());
    EXPECT_EQ(got[i]->KVs().RawPretty(), want[i]->KVs().RawPretty());
  }
}

// Sends the series through encoding and decoding before converting them, so the converter reads a
// request as it would from the wire. A request that Parse refuses fails the test: each series
// needs a metric name that is not empty, and timestamps in range.
void Compare(const RemoteWriteConfig& cfg, const TagMap& merged, const TagMap& request,
             const std::vector<SeriesSpec>& series) {
  // No list for bad patterns is passed; the configurations in these tests set no regular
  // expressions.
  Converter conv(cfg, merged, nullptr);
  ::qv::prom::WriteRequest wr;
  const std::string body = EncodeWriteRequest(series);
  ASSERT_TRUE(wr.Unmarshal(body).ok());
  // Parse erases "__source" from the map it is given, so it gets a copy and the plain way reads
  // the original.
  TagMap req = request;
  auto got = conv.Parse(wr, req, kReceived);
  ASSERT_TRUE(got.ok()) << got.status();
  ExpectSame(*got, Plain(conv, cfg, merged, request, series));
}

// Texts the checker has something to say about, and plain ones.
std::string RandomText(std::mt19937& rng) {
  static const char* const kPieces[] = {"a", "b", "job", "value", "x_y", "host", ".", "\n",
                                        "\\", "_", "a.b", "long_name_of_a_label"};
  std::string s;
  // Zero pieces are possible, so empty keys and values occur as well.
  const int n = std::uniform_int_distribution<int>(0, 4)(rng);
  for (int i = 0; i < n; ++i) s += kPieces[rng() % std::size(kPieces)];
  // About one text in 40 gets a tail of 300 to 1199 characters, to reach length limits.
  if (rng() % 40 == 0) s += std::string(300 + rng() % 900, 'k');
  return s;
}

double RandomValue(std::mt19937& rng) {
  // Three of the eight draws are special. NaN must yield no point, the infinities must yield one;
  // the other five draws are finite.
  switch (rng() % 8) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return std::numeric_limits<double>::infinity();
    case 2:
      return -std::numeric_limits<double>::infinity();
    default:
      return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  }
}

TEST(RemoteWriteConvertDiff, RandomRequests) {
  // The fixed seed repeats the same requests within one build. Another toolchain may draw others,
  // as the distributions and the order of argument evaluation are not fixed by the language.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    RemoteWriteConfig cfg;
    cfg.measurements.clear();
    // The names are single pieces of RandomText, so labels often match them, and a renamed label
    // can land on a key already in the series.
    if (rng() % 3 == 0) cfg.tags_rename = {{"a", "b"}, {"host", "value"}};
    if (rng() % 4 == 0) cfg.tags_ignore = {"x_y"};
    // When this and the ignore list are both drawn, about one round in 16, the tag filter lets
    // every label through.
    if (rng() % 4 == 0) cfg.tags_only = {"a", "job", "host"};
    if (rng() % 5 == 0) cfg.measurement_prefix = RandomText(rng);
    TagMap merged, request;
    for (int i = rng() % 3; i > 0; --i) merged[RandomText(rng)] = RandomText(rng);
    for (int i = rng() % 3; i > 0; --i) request[RandomText(rng)] = RandomText(rng);
    std::vector<SeriesSpec> series(1 + rng() % 6);
    for (SeriesSpec& s : series) {
      // The fixed "m_" keeps the metric name from being empty, which would fail the whole request.
      // An empty random part leaves an empty field name.
      s.labels.emplace_back("__name__", "m_" + RandomText(rng));
      for (int i = rng() % 6; i > 0; --i) s.labels.emplace_back(RandomText(rng), RandomText(rng));
      // Up to three samples; a series with none must add no point and not disturb its neighbours.
      for (int i = rng() % 4; i > 0; --i) {
        // Gives 0 (receive time), 1700000000000 (before receipt) or 3400000000000 (after it), all
        // within the accepted range.
        s.samples.emplace_back(RandomValue(rng), static_cast<int64_t>(rng() % 3) * 1700000000000);
      }
    }
    Compare(cfg, merged, request, series);
  }
}

// Consecutive series that repeat labels, names or field keys at the same
// places, some of which the checker repairs, so records are handed on and
// what passed is taken as passing between points of a series and from one
// series to the next. A key that is renamed in one list and
// dropped (its new key taken) in another must not be shared: the drop leaves
// the record as it was, the rename would rewrite it for every holder.
TEST(RemoteWriteConvertDiff, RepeatedLabelsTheCheckerRepairs) {
  const double kInf = std::numeric_limits<double>::infinity();
  // Long enough that the case named for it has its value cut.
  const std::string kLong(1100, 'v');
  const struct {
    const char* name;
    // Samples are (value, timestamp in ms). Timestamp 0 takes the receive time, and the finite
    // values number the points of a case, which helps to find one that differs.
    std::vector<SeriesSpec> series;
  } cases[] = {
      {"a key adjusted onto a key that is there, then onto one that is not",
       {{{{"__name__", "m_a"}, {"\\", "x"}, {"", "e"}}, {{1, 0}, {2, 0}}},
        {{{"__name__", "m_a"}, {"\\", "x"}, {"k", "e"}}, {{3, 0}, {4, 0}}},
        {{{"__name__", "m_a"}, {"\\", "x"}, {"", "e"}}, {{5, 0}}}}},
      {"values adjusted and cut, among clean labels",
       {{{{"__name__", "m_a"}, {"host", "h1"}, {"note", "a\n"}, {"z", kLong}}, {{1, 0}, {2, 0}}},
        {{{"__name__", "m_b"}, {"host", "h1"}, {"note", "a\n"}, {"z", kLong}}, {{3, 0}}},
        {{{"__name__", "m_b"}, {"host", "h1"}, {"note", "b"}, {"z", "short"}}, {{4, 0}, {5, 0}}}}},
      {"a point warned for its field value only, then clean ones",
       {{{{"__name__", "m_a"}, {"host", "h1"}, {"job", "j"}}, {{kInf, 0}, {1, 0}, {-kInf, 0}}},
        {{{"__name__", "m_a"}, {"host", "h1"}, {"job", "j"}}, {{2, 0}}}}},
      {"a field key the checker repairs, the tags clean",
       {{{{"__name__", "m_x\n"}, {"host", "h1"}}, {{1, 0}, {2, 0}}},
        {{{"__name__", "m_y"}, {"host", "h1"}}, {{3, 0}}}}},
      {"tags met again at other places, around points warned or repaired",
       {{{{"__name__", "m_a"}, {"host", "h1"}, {"cpu", "0"}}, {{1, 0}}},
        {{{"__name__", "m_b"}, {"zone", "z"}, {"cpu", "0"}, {"host", "h1"}}, {{kInf, 0}}},
        {{{"__name__", "m_c"}, {"zone", "z"}, {"note", "a\n"}, {"host", "h1"}}, {{2, 0}}},
        {{{"__name__", "m_host"}, {"cpu", "0"}, {"host", "h1"}}, {{3, 0}}},
        {{{"__name__", "m_d"}, {"note", "a\n"}, {"zone", "z"}, {"cpu", "1"}}, {{4, 0}}},
        {{{"__name__", "m_e"}, {"cpu", "1"}, {"zone", "z"}}, {{5, 0}}}}},
      {"names and field keys the checker repairs, between ones it passes",
       {{{{"__name__", "m_a"}, {"host", "h1"}}, {{1, 0}, {2, 0}}},
        {{{"__name__", "#m_a"}, {"host", "h1"}}, {{3, 0}}},
        {{{"__name__", "m_a"}, {"host", "h1"}}, {{kInf, 0}, {4, 0}}},
        {{{"__name__", "m_a\\"}, {"host", "h1"}}, {{5, 0}, {6, 0}}},
        {{{"__name__", "m\n_[b]"}, {"host", "h1"}}, {{7, 0}}},
        {{{"__name__", "m_[b]"}, {"host", "h1"}}, {{8, 0}}},
        {{{"__name__", "m_"}, {"host", "h1"}}, {{9, 0}}},
        {{{"__name__", "m_a\\"}, {"host", "h1"}}, {{10, 0}}},
        {{{"__name__", "#m_a"}, {"host", "h1"}}, {{-kInf, 0}, {11, 0}}}}},
      {"the field takes a tag's place, the next series keeps the tag",
       {{{{"__name__", "m_host"}, {"host", "h1"}, {"job", "j"}}, {{1, 0}}},
        {{{"__name__", "m_a"}, {"host", "h1"}, {"job", "j"}}, {{2, 0}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteWriteConfig cfg;
    cfg.measurements.clear();
    // The whole case goes in one request, because the converter's SeriesPoints lives for one Parse
    // call and nothing could carry over between separate requests. The configured tag comes first
    // in every list, ahead of the labels.
    Compare(cfg, {{"cluster", "c1"}}, {}, c.series);
  }
}

// Label sets a hostile sender may write, each series of several samples and
// the next series repeating most labels: whether the series proves its keys
// unique (names unsorted, repeated, empty) and whether its records pass, the
// points are those of the plain way.
TEST(RemoteWriteConvertDiff, HostileLabelSets) {
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  const std::string kBadUtf8 = "\xff\xfe";
  const std::string kLongName(300, 'n');
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> labels;
  } cases[] = {
      {"sorted", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"unsorted", {{"zone", "z"}, {"host", "h"}, {"cpu", "0"}}},
      {"a name twice", {{"host", "h1"}, {"cpu", "0"}, {"host", "h2"}}},
      {"a name thrice, next to each other", {{"k", "1"}, {"k", "2"}, {"k", "3"}, {"j", "4"}}},
      {"the configured tag's name", {{"cluster", "c2"}, {"a", "1"}}},
      {"empty names and values", {{"", "e"}, {"a", ""}, {"", "f"}}},
      {"bad UTF-8", {{kBadUtf8, "v"}, {"a", kBadUtf8}}},
      {"newlines, backslashes, dots", {{"n\nl", "v"}, {"b\\", "x\\"}, {"d.o.t", "v\n"}}},
      {"a name past the key limit", {{kLongName, "v"}, {"a", "1"}}},
      {"names that repair onto others", {{"x\\", "1"}, {"x", "2"}, {"y\\", "3"}}},
      {"the field's name as a label", {{"total", "t"}, {"a", "1"}}},
  };
  std::vector<SeriesSpec> series;
  for (const auto& c : cases) {
    // Two series per label set, differing only in the field: "total" collides with the label of
    // the last set, "other" with none.
    for (const char* metric : {"m_total", "m_other"}) {
      SeriesSpec s;
      s.labels.emplace_back("__name__", metric);
      s.labels.insert(s.labels.end(), c.labels.begin(), c.labels.end());
      // The middle sample has its own time and its neighbours take the receive time, so a time
      // carried over from the previous point would show.
      s.samples = {{1, 0}, {2, 1700000000000}, {3, 0}};
      series.push_back(std::move(s));
    }
  }
  RemoteWriteConfig cfg;
  cfg.measurements.clear();
  // Series 2k and 2k+1 belong to set k: at i = 4 the trace names cases[2]. Each pair is first
  // compared alone, so a failure points to its label set.
  for (size_t i = 0; i < series.size(); i += 2) {
    SCOPED_TRACE(cases[i / 2].name);
    Compare(cfg, {{"cluster", "c1"}}, {}, {series[i], series[i + 1]});
  }
  // Then all 22 series go in one request of 66 points, so that each set also follows a different
  // one.
  Compare(cfg, {{"cluster", "c1"}}, {}, series);
}

TEST(RemoteWriteConvertDiff, SenderShapedRequest) {
  std::vector<SeriesSpec> series;
  for (int i = 0; i < 500; ++i) {
    // The name splits into "node" and a field such as "metric_3_total". Where i % 40 is 3 that
    // field meets the label of the same key and replaces it; elsewhere the label stays a tag. The
    // mode "metric_1_total" equals a field name only as a value, which must not count as a clash.
    series.push_back({{{"__name__", absl::StrCat("node_metric_", i % 40, "_total")},
                       {"cpu", absl::StrCat(i % 16)},
                       {"instance", "10.0.2.1:9100"},
                       {"job", "node"},
                       {"mode", i % 7 == 0 ? "metric_1_total" : "user"},
                       {"metric_3_total", "shadowed by the field"}},
                      {{1.5e9 + i * 0.25, 1700000000000 + i}, {2.5, 0}}});
  }
  RemoteWriteConfig cfg;
  // Of the request's tags only "region" reaches the points, after "cluster". The 500 series give
  // 1000 points, half with their own time and half with the receive time.
  Compare(cfg, {{"cluster", "c1"}}, {{"__source", "s"}, {"region", "r"}}, series);
}

}  // namespace
}  // namespace qv::inputs::promremote
