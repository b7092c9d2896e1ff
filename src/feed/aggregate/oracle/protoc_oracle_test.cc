// protoc, given the schemas written from the records' field tables, reads the
// bytes the hand-written codec writes, and the codec reads protoc's bytes back
// to the same records and the same bytes.

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_temp_dir.h"
#include "feed/aggregate/aggrbatch.h"
#include "feed/aggregate/tsdata.h"
#include "point/point.h"
#include "point/shell_testutil.h"

namespace qv::feed::aggregate {
namespace {

// The second -I maps the virtual directory "point" onto the same schema directory, so imports
// spelt "point/..." resolve there as well.
const std::string kProtoc = "protoc -I" QV_PROTO_DIR " -Ipoint=" QV_PROTO_DIR " ";

// Returns protoc's text form of an encoded record. The bytes go through a file because they may
// hold zeros and quotes that a command line can't carry; dir has to outlive the command that reads
// it.
std::string Decode(const std::string& type, const std::string& file, const std::string& bytes) {
  base::TestTempDir dir;
  std::string bin = dir.At("rec.bin");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // protoc opens it.
  std::ofstream(bin, std::ios::binary) << bytes;
  int rc = 0;
  std::string text = point::testutil::ShellOutput(
      kProtoc + "--decode=aggregate.v1." + type + " " + file + " < " + bin, &rc);
  EXPECT_EQ(rc, 0) << text;
  return text;
}

// The reverse of Decode: text in, wire bytes out. A failure shows up as a nonzero exit code, and
// callers compare or check the bytes themselves.
std::string Encode(const std::string& type, const std::string& file, const std::string& text) {
  base::TestTempDir dir;
  std::string txt = dir.At("rec.txt");
  std::ofstream(txt) << text;
  int rc = 0;
  std::string bytes = point::testutil::ShellOutput(
      kProtoc + "--encode=aggregate.v1." + type + " " + file + " < " + txt, &rc);
  EXPECT_EQ(rc, 0);
  return bytes;
}

// Covers the cases where encoders tend to differ: a negative window, an empty tag value, a null
// algorithm, a nested point and a batch with nothing set.
Batchs SampleBatchs() {
  auto algo = std::make_shared<AggregationAlgo>();
  algo->method = "avg";
  algo->source_field = "latency";
  algo->window = -1;
  algo->add_tags = {{"env", "prod"}, {"k", ""}};
  auto q = std::make_shared<QuantileOptions>();
  q->percentiles = {0.5, 0.99};
  algo->options = AggregationAlgo_QuantileOpts{q};

  point::Point pt;
  pt.SetName("cpu");
  pt.AddTag("host", "h1");
  pt.Add("usage", 1.5);
  pt.SetUnixNano(1700000000000000000);

  AggregationBatch b;
  // The largest uint64, 2^64 - 1, which shows that the key is neither narrowed nor treated as
  // signed.
  b.routing_key = 18446744073709551615u;
  b.config_hash = 42;
  b.raw_config = "raw";
  b.aggregation_opts = {{"a1", algo}, {"none", nullptr}};
  b.points = std::make_shared<point::PBPoints>();
  b.points->arr.push_back(pt.PB());
  b.pick_key = 7;

  Batchs bs;
  bs.batchs = {b, AggregationBatch{}};
  bs.pick_key = 7;
  return bs;
}

TEST(AggregateOracle, ProtocDecodesBatchs) {
  // protoc shows an entry without value as an empty value; the raw view
  // below proves the value is not on the wire.
  EXPECT_EQ(Decode("Batchs", "aggregate/aggrbatch.proto", SampleBatchs().Marshal()),
            R"(batchs {
  routing_key: 18446744073709551615
  config_hash: 42
  raw_config: "raw"
  aggregation_opts {
    key: "a1"
    value {
      method: "avg"
      source_field: "latency"
      window: -1
      add_tags {
        key: "env"
        value: "prod"
      }
      add_tags {
        key: "k"
        value: ""
      }
      quantile_opts {
        percentiles: 0.5
        percentiles: 0.99
      }
    }
  }
  aggregation_opts {
    key: "none"
    value {
    }
  }
  points {
    arr {
      name: "cpu"
      fields {
        key: "host"
        is_tag: true
        s: "h1"
      }
      fields {
        key: "usage"
        f: 1.5
      }
      time: 1700000000000000000
    }
  }
  pick_key: 7
}
batchs {
}
pick_key: 7
)");
  // A single null entry is decoded without a schema, so protoc can't fill in a default: field 4
  // must contain subfield 1 and nothing else.
  AggregationBatch absent;
  absent.aggregation_opts["none"] = nullptr;
  int rc = 0;
  base::TestTempDir dir;
  std::ofstream(dir.At("b.bin"), std::ios::binary) << absent.Marshal();
  EXPECT_EQ(point::testutil::ShellOutput("protoc --decode_raw < " + dir.At("b.bin"), &rc),
            "4 {\n  1: \"none\"\n}\n");
}

TEST(AggregateOracle, CodecReadsProtocBatchs) {
  // The escapes \377 and \000 reach protoc untouched because this is a raw string. The tag is
  // written after the histogram options on purpose or not, protoc still emits fields by number.
  const std::string text = R"(
batchs {
  routing_key: 5 config_hash: 6 raw_config: "\377\000"
  aggregation_opts { key: "h" value { method: "histogram" window: -10
                     histogram_opts { buckets: [1, 2.5, -0.5] } add_tags { key: "a" value: "b" } } }
  points { arr { name: "m" time: -1 fields { key: "f" i: -3 } } }
  pick_key: 8
}
batchs { aggregation_opts { key: "e" value { expo_opts { max_scale: -20 max_buckets: 160 record_min_max: true } } } }
pick_key: 8
)";
  std::string bytes = Encode("Batchs", "aggregate/aggrbatch.proto", text);
  // Zero bytes would decode without error into an empty record, so an empty result is stopped here
  // before it can confuse the later checks.
  ASSERT_FALSE(bytes.empty());
  Batchs bs;
  ASSERT_TRUE(bs.Unmarshal(bytes).ok());
  ASSERT_EQ(bs.batchs.size(), 2u);
  const AggregationBatch& b = bs.batchs[0];
  EXPECT_EQ(b.routing_key, 5u);
  // The length 2 is needed because building the string from the literal alone would end at the
  // zero byte.
  EXPECT_EQ(*b.raw_config, std::string("\xff\x00", 2));
  const AggregationAlgo& h = *b.aggregation_opts.at("h");
  EXPECT_EQ(h.window, -10);
  ASSERT_NE(h.GetHistogramOpts(), nullptr);
  EXPECT_EQ(h.GetHistogramOpts()->buckets, (std::vector<double>{1, 2.5, -0.5}));
  EXPECT_EQ(h.add_tags.at("a"), "b");
  EXPECT_EQ(b.points->arr.at(0)->time, -1);
  // Uses at() instead of operator[], so a missing entry throws rather than yielding a new null
  // pointer to dereference.
  const ExpoHistogramOptions* e = bs.batchs[1].aggregation_opts.at("e")->GetExpoOpts();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->max_scale, -20);
  EXPECT_EQ(e->max_buckets, 160);
  EXPECT_TRUE(e->record_min_max);
  // One entry per map, so protoc's bytes have one order only: ours are the same.
  EXPECT_EQ(bs.Marshal(), bytes);
}

TEST(AggregateOracle, DataPacketBothWays) {
  DataPacket p;
  // The same number appears in decimal, 14695981039346656037, in the texts below; its top bit is
  // set, so a signed reading would print it as negative.
  p.group_id_hash = 0xcbf29ce484222325;
  p.raw_group_id = "trace-1";
  p.token = "tkn_x";
  p.source = "ddtrace";
  p.data_type = "tracing";
  p.config_version = -2;
  p.has_error = true;
  p.group_key = "k";
  p.point_count = -1;
  p.trace_start_time_unix_nano = 50000;
  p.trace_end_time_unix_nano = 150000;
  // The payload is a bytes field that protoc prints with escapes and doesn't parse, so the nested
  // lengths inside it play no part in this test.
  p.points_payload = std::string("\x0a\x03\x0a\x01m", 5);
  p.max_point_time_unix_nano = 9;
  DataBatch batch;
  batch.collector_id = "c1";
  // The second packet is empty and must still appear, as a key with length 0, or the packet count
  // would change on decoding.
  batch.packets = {p, DataPacket{}};
  EXPECT_EQ(Decode("DataBatch", "aggregate/tsdata.proto", batch.Marshal()),
            R"(collector_id: "c1"
packets {
  group_id_hash: 14695981039346656037
  raw_group_id: "trace-1"
  token: "tkn_x"
  source: "ddtrace"
  data_type: "tracing"
  config_version: -2
  has_error: true
  group_key: "k"
  point_count: -1
  trace_start_time_unix_nano: 50000
  trace_end_time_unix_nano: 150000
  points_payload: "\n\003\n\001m"
  max_point_time_unix_nano: 9
}
packets {
}
)");
  // The same record written as protoc text, to test the other direction: decoding must give a
  // batch equal to the one built above.
  std::string bytes =
      Encode("DataBatch", "aggregate/tsdata.proto",
             "collector_id: \"c1\" packets { group_id_hash: 14695981039346656037 raw_group_id: "
             "\"trace-1\" token: \"tkn_x\" source: \"ddtrace\" data_type: \"tracing\" "
             "config_version: -2 has_error: true group_key: \"k\" point_count: -1 "
             "trace_start_time_unix_nano: 50000 trace_end_time_unix_nano: 150000 "
             "points_payload: \"\\n\\003\\n\\001m\" max_point_time_unix_nano: 9 } packets {}");
  DataBatch back;
  ASSERT_TRUE(back.Unmarshal(bytes).ok());
  EXPECT_TRUE(back.Equal(batch));
  // Byte equality can be demanded because no map is involved, so field order alone fixes the
  // output.
  EXPECT_EQ(back.Marshal(), bytes);
}

}  // namespace
}  // namespace qv::feed::aggregate
