/*
 * Pins the codec of the aggregation records to exact bytes, then checks decoding, equality, debug
 * texts and the two free-standing helpers. Expected encodings are written as spaced hex that Bytes
 * turns into raw data, and ExpectBytes runs one record through the size count and three ways of
 * writing it. Decoding tests feed hand-made input to Unmarshal, often into a record that already
 * holds data, because merging is part of the contract. Error tests compare message texts and, for
 * the fixed errors, the status values themselves.
 */
#include "feed/aggregate/aggrbatch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "absl/strings/escaping.h"
#include "base/strview.h"
#include "feed/aggregate/errors.h"
#include "point/errors.h"
#include "point/point.h"

namespace qv::feed::aggregate {
namespace {

std::string Hex(std::string_view b) { return absl::BytesToHexString(base::ToAbsl(b)); }
// Takes its argument by value because the spaces are removed in place; they only group the digits
// of a vector, so "18 01" and "1801" give the same two bytes.
std::string Bytes(std::string hex) {
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  return absl::HexStringToBytes(hex);
}

// The size is checked first because callers allocate buffers from it: Size, Marshal,
// MarshalToSizedBuffer and MarshalTo must agree on one length and one byte sequence.
template <typename M>
void ExpectBytes(const M& m, const std::string& hex) {
  std::string want = Bytes(hex);
  EXPECT_EQ(m.Size(), want.size());
  EXPECT_EQ(Hex(m.Marshal()), Hex(want));
  // Backwards into a larger buffer: the bytes in front stay untouched.
  std::string buf(want.size() + 3, 'x');
  // The record must end at the buffer's last byte, so with three spare bytes it starts at offset
  // 3; the result is the number of bytes written, not the offset.
  EXPECT_EQ(m.MarshalToSizedBuffer(buf.data(), buf.size()), want.size());
  EXPECT_EQ(buf.substr(0, 3), "xxx");
  EXPECT_EQ(Hex(buf.substr(3)), Hex(want));
  // This buffer has exactly the encoded size, as MarshalTo fills from the front and is given no
  // length to check against.
  std::string front(want.size(), '\0');
  EXPECT_EQ(m.MarshalTo(front.data()), want.size());
  EXPECT_EQ(Hex(front), Hex(want));
}

AggregationAlgoRef Algo(std::string method) {
  auto a = std::make_shared<AggregationAlgo>();
  a->method = std::move(method);
  return a;
}

TEST(AggrBatch, EncodingVectors) {
  ExpectBytes(Batchs{}, "");
  Batchs pick1;
  pick1.pick_key = 1;
  // Key 0x10 is field 2 with wire type 0 (2 * 8 + 0), followed by the value 1.
  ExpectBytes(pick1, "1001");

  ExpectBytes(*Algo("avg"), "0a03617667");
  AggregationAlgo neg;
  neg.window = -1;
  // Negative numbers are written as their 64-bit two's complement, so -1 takes the full ten bytes:
  // nine of 0xff and a final 01.
  ExpectBytes(neg, "18 ffffffffffffffffff 01");

  AggregationBatch empty_points;
  empty_points.points = std::make_shared<point::PBPoints>();
  // A present but empty record must stay distinguishable from an absent one, hence key 0x2a (field
  // 5, wire type 2) and length 0.
  ExpectBytes(empty_points, "2a00");

  AggregationAlgo tag;
  tag.add_tags["k"] = "";
  // The empty value is still written as 12 00, so the entry's length is 5: three bytes for the key
  // "k" and two for the value.
  ExpectBytes(tag, "4205 0a016b 1200");

  AggregationBatch absent_value;
  absent_value.aggregation_opts["p"] = nullptr;
  // Here the entry is only its key, three bytes long; an added 12 00 would decode as a present,
  // empty algorithm instead of null.
  ExpectBytes(absent_value, "2203 0a0170");

  AggregationAlgo q;
  q.options = AggregationAlgo_QuantileOpts{std::make_shared<QuantileOptions>()};
  ExpectBytes(q, "6200");
  q.options = AggregationAlgo_QuantileOpts{nullptr};
  // The choice is lost in this encoding: a null quantile record writes the same zero bytes as no
  // choice at all.
  ExpectBytes(q, "");

  HistogramOptions h;
  h.buckets = {1.0};
  // Doubles are eight little-endian bytes, so 1.0 (0x3ff0000000000000) ends in f0 3f; the length
  // 08 counts bytes, not values.
  ExpectBytes(h, "0a08 000000000000f03f");

  ExpoHistogramOptions e;
  e.max_scale = -2;
  e.max_buckets = 160;
  e.record_min_max = true;
  // A negative int32 is widened to 64 bits first, so -2 also takes ten bytes. 160 is a0 01: low
  // seven bits 32, plus 1 * 128.
  ExpectBytes(e, "08 feffffffffffffffff01 10 a001 18 01");
}

TEST(AggrBatch, FieldOrderAndNesting) {
  AggregationBatch b;
  b.routing_key = 7;
  b.config_hash = 300;
  b.raw_config = "r";
  b.aggregation_opts["a"] = Algo("sum");
  b.points = std::make_shared<point::PBPoints>();
  b.points->arr.push_back(std::make_shared<point::PBPoint>());
  b.points->arr.back()->name = "m";
  b.pick_key = 9;
  // 1, 2, 3, 4 (entry: key, value), 5, 6.
  ExpectBytes(b, "0807 10ac02 1a0172 220a 0a0161 1205 0a0373756d 2a05 0a03 0a016d 3009");
  Batchs bs;
  bs.batchs = {b, AggregationBatch{}};
  bs.pick_key = 9;
  std::string enc = bs.Marshal();
  Batchs back;
  ASSERT_TRUE(back.Unmarshal(enc).ok());
  EXPECT_TRUE(back.Equal(bs));
  EXPECT_EQ(back.batchs.size(), 2u);  // the empty batch is written too (key, length 0)
  EXPECT_EQ(Hex(back.Marshal()), Hex(enc));

  AggregationAlgo algo;
  algo.method = "avg";
  algo.source_field = "f";
  algo.window = 5;
  algo.add_tags = {{"b", "2"}, {"a", "1"}};
  algo.options = AggregationAlgo_HistogramOpts{std::make_shared<HistogramOptions>()};
  // The map keeps its keys sorted, so "a" is written before "b" although it was inserted second,
  // which makes the bytes repeatable.
  ExpectBytes(algo, "0a03617667 120166 1805 4206 0a0161 120131 4206 0a0162 120132 5200");
}

TEST(AggrBatch, DecodingMergesAndReplaces) {
  // Packed (two values) then one single double: three values, in order, and
  // written back as one packed run.
  HistogramOptions h;
  // Key 0a announces a packed run of 0x10 = 16 bytes, while key 09 is the same field 1 with wire
  // type 1, one bare eight-byte value.
  ASSERT_TRUE(
      h.Unmarshal(Bytes("0a10 000000000000f03f 0000000000000040 09 0000000000000840")).ok());
  EXPECT_EQ(h.buckets, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(Hex(h.Marshal()), "0a18000000000000f03f00000000000000400000000000000840");

  // histogram_opts then quantile_opts: the quantile choice alone.
  AggregationAlgo a;
  // Both keys belong to the same oneof: 52 is field 10 and 62 is field 12, so the later one on the
  // wire decides.
  ASSERT_TRUE(a.Unmarshal(Bytes("5200 620a 0a08 000000000000e03f")).ok());
  ASSERT_NE(a.GetQuantileOpts(), nullptr);
  EXPECT_EQ(a.GetHistogramOpts(), nullptr);
  EXPECT_EQ(a.GetQuantileOpts()->percentiles, (std::vector<double>{0.5}));
  // quantile_opts twice: the second record replaces the first, not merged.
  ASSERT_TRUE(a.Unmarshal(Bytes("620a 0a08 000000000000f03f")).ok());
  EXPECT_EQ(a.GetQuantileOpts()->percentiles, (std::vector<double>{1}));

  // Unknown field 7 is skipped and gone after encoding again.
  AggregationAlgo u;
  ASSERT_TRUE(u.Unmarshal(Bytes("0a03617667 3805")).ok());
  EXPECT_EQ(Hex(u.Marshal()), "0a03617667");
  // Groups of unknown fields nested in each other are skipped whole.
  ASSERT_TRUE(u.Unmarshal(Bytes("3b 4b 0801 4c 3c 1801")).ok());
  EXPECT_EQ(u.window, 1);

  // Unmarshal adds to what the record holds.
  AggregationAlgo m;
  m.method = "max";
  ASSERT_TRUE(m.Unmarshal(Bytes("120166")).ok());
  EXPECT_EQ(m.method, "max");
  EXPECT_EQ(m.source_field, "f");

  // Map entries: value first, key missing, last entry for a key wins.
  AggregationAlgo tags;
  // The second entry has no key and so lands under the empty text; the first and third both name
  // "a", and "3" replaces "1".
  ASSERT_TRUE(tags.Unmarshal(Bytes("4206 120131 0a0161 4203 120132 4206 0a0161 120133")).ok());
  EXPECT_EQ(tags.add_tags, (std::map<std::string, std::string>{{"", "2"}, {"a", "3"}}));

  AggregationBatch b;
  ASSERT_TRUE(b.Unmarshal(Bytes("2203 0a0170 2a00 1a00")).ok());
  // The count has to be checked before the lookup below, because operator[] inserts a null for a
  // missing key and would hide a lost entry.
  ASSERT_EQ(b.aggregation_opts.count("p"), 1u);
  EXPECT_EQ(b.aggregation_opts["p"], nullptr);
  ASSERT_NE(b.points, nullptr);
  EXPECT_TRUE(b.points->arr.empty());
  // Field 3 with length 0 sets the optional to an empty text, so presence survives decoding even
  // though Equal ignores it.
  ASSERT_TRUE(b.raw_config.has_value());
  EXPECT_EQ(*b.raw_config, "");
  EXPECT_EQ(b.String(),
            "&AggregationBatch{RoutingKey:0,ConfigHash:0,RawConfig:[],"
            "AggregationOpts:map[string]*AggregationAlgo{p: nil,},"
            "Points:&point.PBPoints{Arr:[]*PBPoint{},},PickKey:0,}");

  // Texts are bytes: invalid UTF-8 survives both ways.
  AggregationAlgo bad;
  std::string raw = Bytes("0a02 ff fe");
  ASSERT_TRUE(bad.Unmarshal(raw).ok());
  EXPECT_EQ(bad.method, "\xff\xfe");
  EXPECT_EQ(bad.Marshal(), raw);

  // Zero bytes give an empty record equal to a fresh one.
  Batchs none;
  ASSERT_TRUE(none.Unmarshal("").ok());
  EXPECT_TRUE(none.Equal(Batchs{}));
}

TEST(AggrBatch, DecodingErrors) {
  // Each input is decoded as an AggregationAlgo and must fail with exactly the text in want. In
  // the whole-key case the key is 2^56, whose field number 2^53 has 32 zero low bits; the text
  // therefore says tag 0 but prints the full key as wire type.
  struct Case {
    const char* what;
    std::string hex;
    std::string want;
  } cases[] = {
      {"ends inside a varint", "1880", "unexpected EOF"},
      {"ends inside a key", "80", "unexpected EOF"},
      {"eleven-byte varint", "18 ffffffffffffffffffff01", "proto: integer overflow"},
      {"field number 0", "00", "proto: AggregationAlgo: illegal tag 0 (wire type 0)"},
      {"field number 0, whole key shown", "8080808080808080 01",
       "proto: AggregationAlgo: illegal tag 0 (wire type 72057594037927936)"},
      {"end group", "0c", "proto: AggregationAlgo: wiretype end group for non-group"},
      {"wrong wire type", "0801", "proto: wrong wireType = 0 for field Method"},
      {"wrong wire type window", "1a00", "proto: wrong wireType = 2 for field Window"},
      {"length past the end", "0a05 6162", "unexpected EOF"},
      {"negative length", "0a ffffffffffffffff ff01",
       "proto: negative length found during unmarshaling"},
      {"illegal wire type while skipping", "3e", "proto: illegal wireType 6"},
      {"end of group while skipping", "3c",
       "proto: AggregationAlgo: wiretype end group for non-group"},
      {"open group never closed", "3b 0801", "unexpected EOF"},
      {"nested record", "6201 00", "proto: QuantileOptions: illegal tag 0 (wire type 0)"},
      {"doubles cut short", "62 04 0a02 0000", "unexpected EOF"},
      {"single double cut short", "6203 09 0000", "unexpected EOF"},
      {"doubles wrong wire type", "6202 0800", "proto: wrong wireType = 0 for field Percentiles"},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps fields merged from an earlier input out of the next one.
    AggregationAlgo a;
    absl::Status s = a.Unmarshal(Bytes(c.hex));
    EXPECT_EQ(std::string(s.message()), c.want) << c.what;
  }
  // The fixed values are this schema file's own.
  AggregationAlgo a;
  EXPECT_EQ(a.Unmarshal(Bytes("18 ffffffffffffffffffff01")), ErrIntegerOverflowAggrbatch());
  // The two overflow errors share code and text, but absl::Status equality also compares payloads,
  // and the payload names the schema file.
  EXPECT_NE(a.Unmarshal(Bytes("18 ffffffffffffffffffff01")), point::ErrIntegerOverflow());
  // The end-of-input error is not specific to a schema file, so it equals the point library's own
  // value.
  EXPECT_EQ(a.Unmarshal(Bytes("80")), point::ErrUnexpectedEOF());

  // Errors of the points are the point schema's, unchanged.
  AggregationBatch b;
  EXPECT_EQ(std::string(b.Unmarshal(Bytes("2a01 00")).message()),
            "proto: PBPoints: illegal tag 0 (wire type 0)");
  Batchs bs;
  // The first batch (1a 00) is valid; the second carries field 3 as a varint. Its element is
  // already in the list when its bytes fail, so the count below is 2.
  EXPECT_EQ(std::string(bs.Unmarshal(Bytes("0a02 1a00 0a02 1800")).message()),
            "proto: wrong wireType = 0 for field RawConfig");
  EXPECT_EQ(bs.batchs.size(), 2u);  // what was decoded before the fault stays
}

TEST(AggrBatch, Equality) {
  HistogramOptions nan1, nan2;
  nan1.buckets = {std::nan("")};
  nan2.buckets = {std::nan("")};
  // Buckets are compared as numbers, so NaN never equals NaN, while 0.0 and -0.0 are equal in
  // spite of their different bits.
  EXPECT_FALSE(nan1.Equal(nan2));
  HistogramOptions zero, negzero;
  zero.buckets = {0.0};
  negzero.buckets = {-0.0};
  EXPECT_TRUE(zero.Equal(negzero));

  AggregationBatch a, b;
  a.raw_config = "";
  // One side holds an empty text and the other none; the comparison treats both as empty.
  EXPECT_TRUE(a.Equal(b));
  // Two one-entry maps under different keys, both values absent: equal.
  a.aggregation_opts["x"] = nullptr;
  b.aggregation_opts["y"] = nullptr;
  EXPECT_TRUE(a.Equal(b));
  // Each side's keys are looked up in the other: b's present value under
  // "y" meets an absent one in a.
  b.aggregation_opts["y"] = Algo("");
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(b.Equal(a));
  a.points = std::make_shared<point::PBPoints>();
  EXPECT_FALSE(b.Equal(a));

  AggregationAlgo x, y;
  x.options = AggregationAlgo_HistogramOpts{};
  // A choice with a null record still differs from no choice, although both encode to nothing, so
  // Equal is stricter here than the bytes.
  EXPECT_FALSE(x.Equal(y));
  y.options = AggregationAlgo_ExpoOpts{};
  EXPECT_FALSE(x.Equal(y));
  y.options = AggregationAlgo_HistogramOpts{};
  EXPECT_TRUE(x.Equal(y));
  y.options = AggregationAlgo_HistogramOpts{std::make_shared<HistogramOptions>()};
  // Under the same choice, a null record and an empty one are different too.
  EXPECT_FALSE(x.Equal(y));
  EXPECT_TRUE(point::EqualRef<AggregationAlgo>(nullptr, nullptr));
  EXPECT_FALSE(point::EqualRef<AggregationAlgo>(&x, nullptr));
}

TEST(AggrBatch, DebugTexts) {
  AggregationAlgo a;
  a.method = "avg";
  a.source_field = "latency";
  a.window = 60000000000;
  a.add_tags["env"] = "prod";
  auto q = std::make_shared<QuantileOptions>();
  q->percentiles = {0.5, 0.99};
  a.options = AggregationAlgo_QuantileOpts{q};
  // The window appears as plain nanoseconds, unlike in MetricBase's text, where it is a duration
  // such as 1m30s.
  EXPECT_EQ(a.String(),
            "&AggregationAlgo{Method:avg,SourceField:latency,Window:60000000000,"
            "AddTags:map[string]string{env: prod,},Options:&AggregationAlgo_QuantileOpts{"
            "QuantileOpts:&QuantileOptions{Percentiles:[0.5 0.99],},},}");
  EXPECT_EQ(HistogramOptions{}.String(), "&HistogramOptions{Buckets:[],}");
  HistogramOptions big;
  big.buckets = {1e6, 1.5e-7, 100};
  // Values use the shortest digits that identify them: 1e6 switches to exponent form, 100 stays
  // plain.
  EXPECT_EQ(big.String(), "&HistogramOptions{Buckets:[1e+06 1.5e-07 100],}");
  EXPECT_EQ(AggregationAlgo{}.String(),
            "&AggregationAlgo{Method:,SourceField:,Window:0,AddTags:map[string]string{},"
            "Options:<nil>,}");
  AggregationAlgo e;
  e.options = AggregationAlgo_ExpoOpts{};
  // A chosen but null record prints as "nil" inside its wrapper, whereas no choice prints "<nil>".
  EXPECT_EQ(OptionsString(e.options), "&AggregationAlgo_ExpoOpts{ExpoOpts:nil,}");

  Batchs bs;
  bs.pick_key = 3;
  bs.batchs.emplace_back();
  // Raw config is shown as a list of decimal byte values, so unprintable bytes stay readable.
  bs.batchs[0].raw_config = "\x01\x02";
  EXPECT_EQ(bs.String(),
            "&Batchs{Batchs:[]*AggregationBatch{&AggregationBatch{RoutingKey:0,ConfigHash:0,"
            "RawConfig:[1 2],AggregationOpts:map[string]*AggregationAlgo{},Points:nil,PickKey:0,"
            "},},PickKey:3,}");
  EXPECT_EQ(bs.LiteralString().substr(0, 18), "&aggregate.Batchs{");
}

TEST(AggrBatch, NormalizeAlgoMethod) {
  // Trimming and lower-casing come before the special names are matched: " Merge_Histogram "
  // becomes "merge_histogram" and then "histogram". An unknown name such as "Foo" is kept as "foo"
  // rather than rejected.
  struct Case {
    std::string in, want;
  } cases[] = {
      {" Merge_Histogram ", "histogram"},
      {"METHOD_UNSPECIFIED", ""},
      {"   ", ""},
      {"Foo", "foo"},
      {" MAX ", "max"},
      {"P99", "p99"},
      {"avg", "avg"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeAlgoMethod(c.in), c.want) << c.in;
}

TEST(AggrBatch, MetricBaseText) {
  // The point stays null throughout, since the text has no line for it.
  MetricBase m;
  m.aggr_tags = {{"host", "a\"b"}, {"env", "prod"}};
  m.key = "k1";
  m.name = "cpu";
  m.hash = 42;
  m.window = 90000000000;
  m.next_wall_time = 1700000000123000000;
  m.heap_idx = 3;
  // Quotes inside tag values are escaped, and the fraction .123 is printed without trailing zeros.
  EXPECT_EQ(m.String(absl::UTCTimeZone()),
            "aggrTags: [][2]string{[2]string{\"host\", \"a\\\"b\"}, [2]string{\"env\", \"prod\"}}\n"
            "key: k1\nname: cpu\nhash: 42\nwindow: 1m30s\n"
            "nextWallTime: 2023-11-14 22:13:20.123 +0000 UTC\nheap index: 3");
  MetricBase zero;
  // An empty tag list prints in the nil form. At an offset of 3600 seconds the epoch reads
  // 01:00:00, and the zone, having no name, shows as +01.
  EXPECT_EQ(zero.String(absl::FixedTimeZone(3600)),
            "aggrTags: [][2]string(nil)\nkey: \nname: \nhash: 0\nwindow: 0s\n"
            "nextWallTime: 1970-01-01 01:00:00 +0100 +01\nheap index: 0");
}

}  // namespace
}  // namespace qv::feed::aggregate
