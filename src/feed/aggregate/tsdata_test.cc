/*
 * Pins the wire bytes, error texts and debug texts of DataPacket and DataBatch. Expected encodings
 * are written as hex and compared with Marshal, then decoded again to check the way back. Further
 * tests cover the payload walker, the masking of the token and the package-wide logger. Full
 * supplies the sample packet shared by the round-trip and debug-text tests, so changing it means
 * changing their expected strings as well.
 */
#include "feed/aggregate/tsdata.h"

#include <gtest/gtest.h>

#include "absl/strings/escaping.h"
#include "base/strview.h"
#include "feed/aggregate/errors.h"
#include "feed/aggregate/logger.h"
#include "point/compact.h"
#include "point/point.h"

namespace qv::feed::aggregate {
namespace {

std::string Hex(std::string_view b) { return absl::BytesToHexString(base::ToAbsl(b)); }
// Spaces are removed first, so long vectors can be split by field for reading.
std::string Bytes(std::string hex) {
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  return absl::HexStringToBytes(hex);
}

TEST(TsData, EncodingVectors) {
  EXPECT_EQ(DataPacket{}.Size(), 0u);
  EXPECT_EQ(DataPacket{}.Marshal(), "");

  DataPacket only_hash;
  // The top bit is set, so the varint needs its full ten bytes after the key 08.
  only_hash.group_id_hash = 0xcbf29ce484222325;
  EXPECT_EQ(Hex(only_hash.Marshal()), "08a5c688a1c89ca7f9cb01");

  DataPacket err;
  err.has_error = true;
  EXPECT_EQ(Hex(err.Marshal()), "3801");

  DataPacket neg;
  neg.point_count = -1;
  // The 32-bit count is widened with its sign before encoding, which gives nine ff bytes and a
  // final 01 after the key 48.
  EXPECT_EQ(Hex(neg.Marshal()), "48ffffffffffffffffff01");
  DataPacket back;
  ASSERT_TRUE(back.Unmarshal(neg.Marshal()).ok());
  EXPECT_EQ(back.point_count, -1);

  DataPacket empty_payload;
  empty_payload.points_payload = "";
  EXPECT_EQ(empty_payload.Marshal(), "");

  DataBatch one;
  one.packets.emplace_back();
  // An empty packet still has to be written, as key 12 and length 00, or the batch would lose an
  // element.
  EXPECT_EQ(Hex(one.Marshal()), "1200");
  DataBatch one_back;
  ASSERT_TRUE(one_back.Unmarshal(Bytes("1200")).ok());
  ASSERT_EQ(one_back.packets.size(), 1u);
  EXPECT_TRUE(one_back.packets[0].Equal(DataPacket{}));
}

DataPacket Full() {
  DataPacket p;
  p.group_id_hash = 1;
  p.raw_group_id = "t1";
  p.token = "tkn_0123456789";
  p.source = "ddtrace";
  p.data_type = "tracing";
  p.config_version = 3;
  p.has_error = true;
  p.group_key = "";
  p.point_count = 2;
  p.trace_start_time_unix_nano = 50000;
  p.trace_end_time_unix_nano = 150000;
  // The length is given explicitly because the second byte is zero and would end a plain C string.
  // The two bytes form one point element of length zero.
  p.points_payload = std::string("\x0a\x00", 2);
  p.max_point_time_unix_nano = 7;
  return p;
}

TEST(TsData, RoundTripInFieldOrder) {
  DataPacket p = Full();
  std::string enc = p.Marshal();
  EXPECT_EQ(enc.size(), p.Size());
  // The groups follow field order. In 50 d08603 the key is field 10 and the varint is 80 + 6 * 128
  // + 3 * 16384 = 50000. The group key is empty, so no byte 42 appears between 3801 and 4802.
  EXPECT_EQ(Hex(enc),
            Hex(Bytes("0801 12027431 1a0e746b6e5f30313233343536373839 220764647472616365"
                      "2a0774726163696e67 3003 3801 4802 50d08603 58f09309 62020a00 6807")));
  DataPacket back;
  ASSERT_TRUE(back.Unmarshal(enc).ok());
  EXPECT_TRUE(back.Equal(p));
  // Field 14 is skipped and left out when encoding again.
  DataPacket skip;
  ASSERT_TRUE(skip.Unmarshal(enc + Bytes("7005")).ok());
  EXPECT_EQ(skip.Marshal(), enc);
  // Last value wins for singular fields.
  ASSERT_TRUE(skip.Unmarshal(Bytes("12027432")).ok());
  EXPECT_EQ(skip.raw_group_id, "t2");
}

TEST(TsData, DecodingErrors) {
  // Inputs are minimal faults: 60 is field 12 with a varint type, 3a is field 7 with a bytes type,
  // the long ff run exceeds ten varint bytes, 1205 61 promises five bytes but holds one, and 0c is
  // field 1 marked as a group end.
  struct Case {
    std::string hex, want;
  } cases[] = {
      {"00", "proto: DataPacket: illegal tag 0 (wire type 0)"},
      {"6000", "proto: wrong wireType = 0 for field PointsPayload"},
      {"3a00", "proto: wrong wireType = 2 for field HasError"},
      {"48ffffffffffffffffffff01", "proto: integer overflow"},
      {"1205 61", "unexpected EOF"},
      {"0c", "proto: DataPacket: wiretype end group for non-group"},
  };
  for (const Case& c : cases) {
    DataPacket p;
    EXPECT_EQ(std::string(p.Unmarshal(Bytes(c.hex)).message()), c.want) << c.hex;
  }
  DataPacket p;
  // Compares whole statuses, not just texts: the overflow error must be the one belonging to this
  // schema, and it must differ from the one of the other schema.
  EXPECT_EQ(p.Unmarshal(Bytes("48ffffffffffffffffffff01")), ErrIntegerOverflowTsdata());
  EXPECT_NE(ErrIntegerOverflowTsdata(), ErrIntegerOverflowAggrbatch());
  DataBatch b;
  // The batch frame is intact and the fault lies in the one-byte packet inside, so the message
  // names DataPacket.
  EXPECT_EQ(std::string(b.Unmarshal(Bytes("1201 00")).message()),
            "proto: DataPacket: illegal tag 0 (wire type 0)");
  EXPECT_EQ(std::string(b.Unmarshal(Bytes("0800")).message()),
            "proto: wrong wireType = 0 for field CollectorId");
}

TEST(TsData, WalkRawPBPoints) {
  DataPacket p;
  p.points_payload.emplace();
  for (const char* name : {"a", "b", "c"}) {
    point::Point pt;
    pt.SetName(name);
    pt.Add("f", int64_t{1});
    point::AppendPointToPBPointsPayload(*p.points_payload, &pt);
  }
  std::vector<std::string> names;
  auto collect = [&](std::string_view raw) {
    point::PBPoint pb;
    EXPECT_TRUE(pb.Unmarshal(raw).ok());
    names.push_back(pb.name);
    return true;
  };
  ASSERT_TRUE(p.WalkRawPBPoints(collect).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

  int calls = 0;
  // The comma expression counts the call and then returns false. Stopping early is not an error,
  // so the walk still gives OK after one element.
  ASSERT_TRUE(p.WalkRawPBPoints([&](std::string_view) { return ++calls, false; }).ok());
  EXPECT_EQ(calls, 1);

  EXPECT_TRUE(p.WalkRawPBPoints(nullptr).ok());
  DataPacket empty;
  calls = 0;
  EXPECT_TRUE(empty.WalkRawPBPoints([&](std::string_view) { return ++calls, true; }).ok());
  EXPECT_EQ(calls, 0);

  DataPacket bad;
  // Field 1 arrives here as a varint instead of a length-delimited element, so the walk fails
  // before the first callback.
  bad.points_payload = Bytes("0800");
  calls = 0;
  absl::Status s = bad.WalkRawPBPoints([&](std::string_view) { return ++calls, true; });
  EXPECT_EQ(std::string(s.message()), "cannot read Arr for PBPoints");
  EXPECT_EQ(calls, 0);

  // Elements before the fault are seen.
  DataPacket cut = p;
  // Adds an element that announces five bytes with none following, after the three good ones.
  cut.points_payload->append(Bytes("0a05"));
  calls = 0;
  s = cut.WalkRawPBPoints([&](std::string_view) { return ++calls, true; });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(std::string(s.message()), "read next field for PBPoints failed: unexpected EOF");
}

TEST(TsData, DebugTextHidesToken) {
  DataPacket p = Full();
  std::string text = p.String();
  EXPECT_EQ(text.find("tkn_0123456789"), std::string::npos);
  EXPECT_EQ(p.LiteralString().find("tkn_0123456789"), std::string::npos);
  EXPECT_EQ(text,
            "&DataPacket{GroupIdHash:1,RawGroupId:t1,Token:******,Source:ddtrace,DataType:tracing,"
            "ConfigVersion:3,HasError:true,GroupKey:,PointCount:2,TraceStartTimeUnixNano:50000,"
            "TraceEndTimeUnixNano:150000,PointsPayload:[10 0],MaxPointTimeUnixNano:7,}");
  DataBatch b;
  b.collector_id = "c";
  b.packets.push_back(p);
  // The batch text embeds each packet's own String, so the mask carries over.
  EXPECT_EQ(b.String(), "&DataBatch{CollectorId:c,Packets:[]*DataPacket{" + text + ",},}");
  EXPECT_EQ(b.String().find("tkn_"), std::string::npos);
}

TEST(TsData, PackageLogger) {
  auto first = Log();
  ASSERT_NE(first, nullptr);
  auto aggr = base::SLogger("aggr");
  SetLog(aggr);
  EXPECT_EQ(Log(), aggr);
  SetLog(nullptr);  // ignored: a logger is always there
  EXPECT_EQ(Log(), aggr);
  // The logger is shared by the whole package, so the first one is put back for later tests.
  SetLog(first);
}

}  // namespace
}  // namespace qv::feed::aggregate
