/*
 * Checks batch encoding through Encode and streaming through EncodeV2 followed by repeated Next
 * calls. Points are built with known estimated sizes, and debug notes enlarge the exact protobuf
 * size without changing the estimate, which is how the trimming paths are reached. Parts are
 * decoded back to the "i" values, so a lost, repeated or reordered point shows up in the expected
 * lists. Encoders come from GetEncoder and go back through PutEncoder, and one test checks that no
 * settings survive that trip.
 */
#include "point/encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "point/errors.h"

namespace qv::point {
namespace {

using ::testing::ElementsAre;

// A point whose field "i" tells it apart, padded by a string field.
PointRef Pt(int64_t i, size_t pad = 0, size_t debugs = 0) {
  KVs kvs;
  kvs.Add("i", i);
  if (pad > 0) kvs.Add("p", std::string(pad, 'x'));
  auto p = NewPoint("m", std::move(kvs), {WithTimestamp(1)});
  // An empty note still costs two bytes in protobuf, its tag and a zero length, yet Size() leaves
  // it out.
  for (size_t d = 0; d < debugs; d++) p->AddDebug(Debug{});
  return p;
}

std::vector<int64_t> Ids(std::string_view pb_body) {
  PBPoints pts;
  EXPECT_TRUE(pts.Unmarshal(pb_body).ok());
  std::vector<int64_t> ids;
  // Each decoded point must carry an integer "i"; std::get throws on another type.
  for (const auto& p : pts.arr) ids.push_back(std::get<kValI>(p->fields.Get("i")->val));
  return ids;
}

// Records the point count of each callback call. The option captures this object's address, so it
// has to stay in place for as long as the encoder may call back.
struct Counted {
  std::vector<int> counts;
  EncoderOption Option() {
    return WithEncFn([this](int n, std::string_view) {
      counts.push_back(n);
      return absl::OkStatus();
    });
  }
};

// A batch closes with the point that brings its size to the budget or past it: at 60 bytes each
// and a budget of 100, the second point makes 120 and ends the first batch, leaving one for the
// next.
TEST(Encode, CutsByBudgetCountOrNotAtAll) {
  // Size: name 1 + key 1 + 13 + 8, plus key 1 + 13 + pad.
  std::vector<PointRef> three = {Pt(0, 23), Pt(1, 23), Pt(2, 23)};
  ASSERT_EQ(three[0]->Size(), 60u);
  std::vector<PointRef> five = {Pt(0), Pt(1), Pt(2), Pt(3), Pt(4)};
  struct Case {
    const char* name;
    std::vector<EncoderOption> opts;
    // Points at the vectors above, which must outlive the table.
    const std::vector<PointRef>* pts;
    std::vector<int> want;
  } cases[] = {
      {"budget 100", {WithEncBytesSize(100)}, &three, {2, 1}},
      {"budget reached by one point", {WithEncBytesSize(60)}, &three, {1, 1, 1}},
      {"batches of 2", {WithEncBatchSize(2)}, &five, {2, 2, 1}},
      {"one payload", {}, &five, {5}},
  };
  for (auto& c : cases) {
    Counted cnt;
    c.opts.push_back(cnt.Option());
    c.opts.push_back(WithEncEncoding(Encoding::kProtobuf));
    auto e = GetEncoder(c.opts);
    auto got = e->Encode(*c.pts);
    ASSERT_TRUE(got.ok()) << c.name << got.status();
    EXPECT_EQ(cnt.counts, c.want) << c.name;
    EXPECT_EQ(got->size(), c.want.size()) << c.name;
    EXPECT_THAT(Ids((*got)[0]), ::testing::SizeIs(c.want[0])) << c.name;
    PutEncoder(std::move(e));
  }
  // An empty list gives success with no payloads, not one empty payload.
  auto e = GetEncoder();
  auto none = e->Encode(std::vector<PointRef>{});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  PutEncoder(std::move(e));
}

// The null entry and the point without fields are left out of the line protocol text without
// failing the call. Lines are joined by newlines with none at the end, unlike streamed parts,
// where each line has its own.
TEST(Encode, Encodings) {
  std::vector<PointRef> pts = {Pt(1), nullptr, NewPoint("bad", KVs()), Pt(2)};
  auto e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol)});
  auto lp = e->Encode(pts);
  ASSERT_TRUE(lp.ok());
  EXPECT_THAT(*lp, ElementsAre("m i=1i 1\nm i=2i 1"));
  PutEncoder(std::move(e));

  e = GetEncoder({WithEncEncoding(Encoding::kJSON)});
  auto js = e->Encode(std::vector<PointRef>{Pt(1)});
  ASSERT_TRUE(js.ok());
  EXPECT_THAT(*js, ElementsAre(R"([{"measurement":"m","fields":{"i":1},"time":1}])"));
  PutEncoder(std::move(e));

  e = GetEncoder({WithEncEncoding(Encoding::kPBJSON)});
  EXPECT_EQ(e->Encode(std::vector<PointRef>{Pt(1)}).status().message(),
            "not support encode pbjson");
  PutEncoder(std::move(e));

  // The callback's error becomes the result of Encode itself.
  e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol),
                  WithEncFn([](int, std::string_view) { return absl::InternalError("no"); })});
  EXPECT_EQ(e->Encode(std::vector<PointRef>{Pt(1)}).status().message(), "no");
  PutEncoder(std::move(e));
}

// Sets several options and loads points before returning the encoder, so that leftovers would show
// in the comparison with a new one.
TEST(Encode, PooledEncoderEqualsANewOne) {
  auto e = GetEncoder({WithEncEncoding(Encoding::kJSON), WithIgnoreLargePoint(true),
                       WithEncBatchSize(1), WithApproxSize(false)});
  std::vector<PointRef> pts = {Pt(1), Pt(2)};
  e->EncodeV2(pts);
  // Kept only to compare addresses: the test proves something only if the pool hands out the same
  // object again.
  Encoder* raw = e.get();
  PutEncoder(std::move(e));
  auto again = GetEncoder();
  ASSERT_EQ(again.get(), raw);
  Encoder fresh;
  EXPECT_EQ(again->String(), fresh.String());
  EXPECT_EQ(*again->Encode(pts), *fresh.Encode(pts));
  PutEncoder(std::move(again));
}

// Next gives no value for these encodings and sets no error, so LastErr cannot tell this from a
// finished stream.
TEST(Stream, JSONDoesNotStream) {
  char buf[100];
  for (Encoding enc : {Encoding::kJSON, Encoding::kPBJSON}) {
    auto e = GetEncoder({WithEncEncoding(enc)});
    std::vector<PointRef> pts = {Pt(1)};
    e->EncodeV2(pts);
    EXPECT_FALSE(e->Next(buf).has_value());
    EXPECT_TRUE(e->LastErr().ok());
    PutEncoder(std::move(e));
  }
}

// Drains a protobuf stream into buffers of `room` bytes; the ids per part.
std::vector<std::vector<int64_t>> Drain(Encoder& e, size_t room) {
  std::vector<char> buf(room);
  std::vector<std::vector<int64_t>> parts;
  // All parts share one buffer, so each has to be decoded before the next call overwrites it.
  while (auto part = e.Next(buf)) {
    EXPECT_LE(part->size(), room);
    parts.push_back(Ids(*part));
  }
  return parts;
}

// By estimate all three are admitted, 900 of 1000 bytes, but the third misses the buffer when
// written. One trim round hands it back and it forms the second part. The trailing null entry adds
// neither a part nor an error.
TEST(Stream, ProtobufTrimsUntilThePartFits) {
  // Estimated 300 each; the debug notes make the exact size larger.
  std::vector<PointRef> pts = {Pt(0, 263, 30), Pt(1, 263, 30), Pt(2, 263, 30), nullptr};
  ASSERT_EQ(pts[0]->Size(), 300u);
  PBPoints three;
  for (int i = 0; i < 3; i++) three.arr.push_back(pts[i]->PB());
  ASSERT_GE(three.Size(), 1000u);
  Counted cnt;
  auto e = GetEncoder({WithEncEncoding(Encoding::kProtobuf), cnt.Option()});
  e->EncodeV2(pts);
  EXPECT_THAT(Drain(*e, 1000), ElementsAre(ElementsAre(0, 1), ElementsAre(2)));
  EXPECT_EQ(cnt.counts, (std::vector<int>{2, 1}));
  EXPECT_EQ(e->LastTrimmed(), 1);
  EXPECT_EQ(e->TotalPoints(), 3);
  EXPECT_TRUE(e->LastErr().ok());
  PutEncoder(std::move(e));
}

TEST(Stream, ProtobufTrimRoundsThenDropsTheLastPoint) {
  // Estimated 23 each, but 500 empty debug notes make each 1000+ bytes.
  std::vector<PointRef> pts;
  for (int i = 0; i < 5; i++) pts.push_back(Pt(i, 0, 500));
  ASSERT_EQ(pts[0]->Size(), 23u);
  auto e = GetEncoder({WithEncEncoding(Encoding::kProtobuf)});
  e->EncodeV2(pts);
  std::vector<char> buf(120);  // admits five by estimate
  EXPECT_FALSE(e->Next(buf).has_value());
  EXPECT_EQ(e->LastTrimmed(), 4);  // 1, 2, then 1
  EXPECT_EQ(e->SkippedPoints(), 1);
  EXPECT_EQ(e->TotalPoints(), 0);
  EXPECT_TRUE(IsTooSmallBuffer(e->LastErr()));
  EXPECT_EQ(e->LastErr().message(),
            "too small buffer: need at least 115 bytes, only 120 available, current points: 1");
  EXPECT_FALSE(e->Next(buf).has_value());  // ended for good
  PutEncoder(std::move(e));

  // When large points are ignored, each fill ends by dropping its first point and the next fill
  // starts one further on, until all five are skipped and the stream ends without an error.
  e = GetEncoder({WithEncEncoding(Encoding::kProtobuf), WithIgnoreLargePoint(true)});
  e->EncodeV2(pts);
  EXPECT_FALSE(e->Next(buf).has_value());
  EXPECT_EQ(e->SkippedPoints(), 5);
  EXPECT_TRUE(e->LastErr().ok());
  PutEncoder(std::move(e));
}

// All four points are admitted by estimate, 92 bytes, but the third one written would end near
// 1025. Four held points go to three and then to one, so point 1 moves to the second part although
// it would have fitted beside point 0. That part writes points 1 and 3, about 870 bytes, and hands
// back point 4.
TEST(Stream, TrimmingHandsBackEveryPointAcrossNullEntries) {
  // Estimated 23 each; exact about 155 for 0 and 1, about 715 for 3 and 4.
  std::vector<PointRef> pts = {Pt(0, 0, 70), Pt(1, 0, 70), nullptr, Pt(3, 0, 350), Pt(4, 0, 350)};
  auto e = GetEncoder({WithEncEncoding(Encoding::kProtobuf)});
  e->EncodeV2(pts);
  // The first part is trimmed by 1, then by 2 (points 1 and 3, across the null).
  EXPECT_THAT(Drain(*e, 1000), ElementsAre(ElementsAre(0), ElementsAre(1, 3), ElementsAre(4)));
  EXPECT_EQ(e->TotalPoints(), 4);
  EXPECT_EQ(e->LastTrimmed(), 4);  // 1 + 2, then 1 in the second part
  EXPECT_TRUE(e->LastErr().ok());
  PutEncoder(std::move(e));
}

// Point 0 takes 23 bytes and the large one 537, so the first part closes early. The second call
// skips the large point, then takes 46 bytes; a third small point would have made 69.
TEST(Stream, ProtobufOversizedPoint) {
  std::vector<PointRef> pts = {Pt(0), Pt(1, 500), Pt(2), Pt(3)};
  auto e = GetEncoder({WithEncEncoding(Encoding::kProtobuf), WithIgnoreLargePoint(true)});
  e->EncodeV2(pts);
  // Parts hold every point but the large one; the budget of 60 takes two.
  EXPECT_THAT(Drain(*e, 60), ElementsAre(ElementsAre(0), ElementsAre(2, 3)));
  EXPECT_EQ(e->SkippedPoints(), 1);
  PutEncoder(std::move(e));

  // Here the large point comes first and is not ignored, so the first call fails with nothing
  // admitted.
  e = GetEncoder({WithEncEncoding(Encoding::kProtobuf)});
  e->EncodeV2(std::span(pts).subspan(1));
  std::vector<char> buf(60);
  EXPECT_FALSE(e->Next(buf).has_value());
  EXPECT_EQ(e->LastErr().message(), "too small buffer: need at least 537 bytes, only 60 available");
  EXPECT_EQ(e->SkippedPoints(), 1);
  PutEncoder(std::move(e));
}

TEST(Stream, LineProtocolLineByLine) {
  const std::string line = "m i=1i 1";  // 8 bytes, 9 with the newline
  std::vector<PointRef> pts = {Pt(1), nullptr, NewPoint("bad", KVs()), Pt(1), Pt(1)};
  Counted cnt;
  auto e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol), cnt.Option()});
  e->EncodeV2(pts);
  // Two lines take 18 bytes and a third would need 27. The bad point between them is not counted,
  // and its error is still readable after the stream has ended.
  std::vector<char> buf(19);  // two lines and one byte
  std::vector<std::string> parts;
  while (auto part = e->Next(buf)) parts.emplace_back(*part);
  EXPECT_THAT(parts, ElementsAre(line + "\n" + line + "\n", line + "\n"));
  EXPECT_EQ(cnt.counts, (std::vector<int>{2, 1}));
  EXPECT_EQ(e->LastErr().message(), "point without fields is unsupported");
  PutEncoder(std::move(e));

  e = GetEncoder({WithEncEncoding(Encoding::kLineProtocol)});
  e->EncodeV2(pts);
  std::vector<char> exact(9);  // one byte longer than the line: fits
  EXPECT_EQ(e->Next(exact), line + "\n");
  // The waiting line needs 9 bytes. The plain sentinel now replaces the error that the bad point
  // left during the previous call.
  std::vector<char> small(8);
  EXPECT_FALSE(e->Next(small).has_value());
  EXPECT_TRUE(e->LastErr() == ErrTooSmallBuffer());
  PutEncoder(std::move(e));
}

}  // namespace
}  // namespace qv::point
