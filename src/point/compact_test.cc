/*
 * Checks the codec from both ends: exact bytes and framing errors on handmade payloads, then
 * random points passed between this codec and PBPoints, each encoding for the other to decode.
 */
#include "point/compact.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "point/pb_random_testutil.h"

namespace qv::point {
namespace {

// Reading each byte as unsigned keeps 0xFF from printing as a sign-extended FFFFFFFF.
std::string Hex(std::string_view b) {
  std::string out;
  for (unsigned char c : b) out += absl::StrFormat("%02X ", c);
  return out;
}

TEST(Compact, AppendBytes) {
  std::string payload = "x";
  AppendPointToPBPointsPayload(payload, nullptr);
  EXPECT_EQ(payload, "x");

  PBPoint m;
  m.name = "m";
  payload.clear();
  AppendPBPointToPBPointsPayload(payload, &m);
  // The element key 0A and its length 5, the name m as 0A 01 6D, then the time as 18 00, written
  // although it is zero.
  EXPECT_EQ(Hex(payload), "0A 05 0A 01 6D 18 00 ");

  PBPoint neg;
  neg.fields.Add("k", int64_t{-1});
  payload.clear();
  AppendPBPointToPBPointsPayload(payload, &neg);
  // Field: key 0A 01 6B, value 10 + ten bytes, is_tag, type, unit, description.
  EXPECT_NE(Hex(payload).find("0A 01 6B 10 FF FF FF FF FF FF FF FF FF 01 40 00 48 00 52 00 62 00"),
            std::string::npos)
      << Hex(payload);
}

TEST(Compact, WalkStopsAndReportsBadPayloads) {
  std::string payload;
  PBPoint p;
  for (const char* n : {"a", "b", "c"}) {
    p.name = n;
    AppendPBPointToPBPointsPayload(payload, &p);
  }
  int calls = 0;
  EXPECT_TRUE(WalkPBPointsPayload(payload, [&](std::string_view) { return ++calls < 2; }).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(WalkPBPointsPayload(payload, nullptr).ok());

  // 08 01 is member 1 as a varint, where an element must be length-delimited.
  EXPECT_EQ(WalkPBPointsPayload("\x08\x01", [](std::string_view) { return true; }).message(),
            "cannot read Arr for PBPoints");

  // The second element claims a name longer than itself.
  std::string second;
  p.name = "long-name";
  AppendPBPointToPBPointsPayload(second, &p);
  // The first element is 7 bytes long and is kept whole. In the second the name's length 9 becomes
  // 0x20, which is more than the 11 bytes left in the element.
  std::string bad = payload.substr(0, 7) + second.substr(0, 2) + "\x0A\x20" + second.substr(4);
  auto got = UnmarshalPoints(bad);
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(absl::StartsWith(got.status().message(), "unmarshal point failed: ")) << got.status();
}

TEST(Compact, FieldDecoding) {
  // Wraps the encoded field in a point named m and that in a payload; each length is one byte, so
  // it must stay below 128.
  auto one = [](std::string field) {
    std::string pt = "\x0A\x01m\x12" + std::string(1, static_cast<char>(field.size())) + field;
    return "\x0A" + std::string(1, static_cast<char>(pt.size())) + pt;
  };
  auto bad_tag = UnmarshalPoints(one(std::string("\x0A\x01k\x10\x01\x40\x02", 7)));
  EXPECT_EQ(bad_tag.status().message(),
            "unmarshal point failed: cannot unmarshal field: cannot unmarshal is-tag for Field");

  // Two fields of key k: the first value stays.
  std::string two =
      std::string("\x0A\x01m") + "\x12\x05\x0A\x01k\x10\x01" + "\x12\x05\x0A\x01k\x10\x02";
  auto got = UnmarshalPoints("\x0A" + std::string(1, static_cast<char>(two.size())) + two);
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0]->GetI("k"), 1);
  EXPECT_EQ((*got)[0]->KVs().Len(), 1u);
}

TEST(Compact, RoundTripsWithTheGeneratedCodec) {
  testutil::RandomPB rnd(11);
  for (int i = 0; i < 200; i++) {
    PBPointRef rec = rnd.Point();
    std::string payload;
    AppendPBPointToPBPointsPayload(payload, rec.get());
    PBPoints decoded;
    ASSERT_TRUE(decoded.Unmarshal(payload).ok());
    ASSERT_EQ(decoded.arr.size(), 1u);
    EXPECT_TRUE(decoded.arr[0]->Equal(*rec)) << i;

    PBPoints body;
    body.arr = {rec, rec};
    auto pts = UnmarshalPoints(body.Marshal());
    ASSERT_TRUE(pts.ok()) << pts.status();
    ASSERT_EQ(pts->size(), 2u);
    // Holds because the decoded warnings replace those of the check.
    EXPECT_EQ((*pts)[0]->Warns().size(), rec->warns.size());
  }
}

}  // namespace
}  // namespace qv::point
