/*
 * Runs bodies through pooled decoders and checks times, errors, callbacks, tags and warnings, and
 * that the encodings give back the points they were made from. DecoderTest::Decode makes a
 * decoder, decodes one body and copies the decoder's results into the fixture, so last_, detailed_
 * and the drop results describe the latest call. ScaleTime, SimplifyLPError and the decoder's own
 * function are tested without that helper.
 */
#include "point/decoder.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "point/compact.h"
#include "point/errors.h"
#include "point/lineproto/errors.h"
#include "point/startup.h"

namespace qv::point {
namespace {

class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }

  std::vector<PointRef> Decode(Encoding enc, std::string_view body, std::vector<Option> opts = {},
                               bool compact = false) {
    auto d = GetDecoder({WithDecEncoding(enc), WithDecCompactProto(compact)});
    std::vector<PointRef> pts;
    last_ = d->Decode(body, &pts, opts);
    // These must be read before PutDecoder, which resets the decoder.
    detailed_ = d->DetailedError();
    dropped_ = d->Dropped();
    dropped_error_ = d->DroppedError();
    PutDecoder(std::move(d));
    return pts;
  }

  absl::Status last_, detailed_, dropped_error_;
  int dropped_ = 0;
};

// Covers each multiplier and the units that leave a time alone. On the bounds of detection, 10^10
// is already milliseconds, giving 10^16, and 10^16 is already nanoseconds and stays.
TEST_F(DecoderTest, PrecisionTable) {
  struct Case {
    Precision prec;
    int64_t in, want;
  } cases[] = {
      {Precision::kNS, 1700000000, 1700000000},
      {Precision::kUS, 1700000000000000, 1700000000000000000},
      {Precision::kMS, 1700000000000, 1700000000000000000},
      {Precision::kS, 1700000000, 1700000000000000000},
      {Precision::kM, 2, 120000000000},
      {Precision::kH, 2, 7200000000000},
      {Precision::kD, 17, 17},
      {Precision::kW, 17, 17},
      {Precision::kDetect, 1700000000, 1700000000000000000},
      {Precision::kDetect, 1700000000000, 1700000000000000000},
      {Precision::kDetect, 1700000000000000, 1700000000000000000},
      {Precision::kDetect, 1700000000000000000, 1700000000000000000},
      {Precision::kDetect, 10000000000, 10000000000000000},
      {Precision::kDetect, 10000000000000000, 10000000000000000},
  };
  for (const auto& c : cases) {
    auto pts = Decode(Encoding::kLineProtocol, absl::StrFormat("m f=1i %d", c.in),
                      {WithPrecision(c.prec)});
    ASSERT_TRUE(last_.ok()) << last_;
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0]->UnixNano(), c.want) << String(c.prec) << " " << c.in;
  }
}

// The point whose time leaves the range fails alone; its neighbours stay.
TEST_F(DecoderTest, ScalingOutOfRangeFailsThatPointOnly) {
  // 9223372037 s is 9223372037000000000 ns, past the int64 maximum of 9223372036854775807, so the
  // middle line drops out.
  auto pts = Decode(Encoding::kLineProtocol, "a f=1i 1700000000\nm f=1i 9223372037\nb f=1i 2",
                    {WithPrecision(Precision::kS)});
  ASSERT_TRUE(last_.ok()) << last_;
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0]->Name(), "a");
  EXPECT_EQ(pts[1]->Name(), "b");
  EXPECT_EQ(dropped_, 1);
  EXPECT_EQ(dropped_error_.message(), lineproto::ErrTimeOutOfRange().message());
  pts = Decode(Encoding::kLineProtocol, "m f=1i 9223372037", {WithPrecision(Precision::kS)});
  // Losing the sole point is still no error for the call, and the count covers this call alone.
  EXPECT_TRUE(pts.empty());
  EXPECT_EQ(dropped_, 1);
  // Negative times count as seconds.
  EXPECT_EQ(*ScaleTime(-5, Precision::kDetect), -5000000000);
  // -9300000000 s is -9.3 * 10^18 ns, under the int64 minimum of about -9.22 * 10^18.
  EXPECT_EQ(ScaleTime(-9300000000, Precision::kDetect).status().message(),
            lineproto::ErrTimeOutOfRange().message());
  // 10^10 - 1 is read as seconds, and so leaves the range.
  EXPECT_EQ(ScaleTime(9999999999, Precision::kDetect).status().message(),
            lineproto::ErrTimeOutOfRange().message());
  // 9223372035 s still fits, with almost two seconds to spare.
  EXPECT_EQ(*ScaleTime(9223372035, Precision::kDetect), 9223372035000000000);
}

TEST_F(DecoderTest, DefaultTimes) {
  // Absent timestamps take the default time unscaled.
  auto pts = Decode(Encoding::kLineProtocol, "m f=1i\nm f=2i 3",
                    {WithPrecision(Precision::kS), WithTimestamp(1234)});
  ASSERT_EQ(pts.size(), 2u);
  // Scaled as seconds this would be 1234000000000; the flag set by the parser prevents that.
  EXPECT_EQ(pts[0]->UnixNano(), 1234);
  EXPECT_EQ(pts[1]->UnixNano(), 3000000000);
  // The flag is a message from the parser to Decode, which clears it once the time is settled.
  EXPECT_FALSE(pts[0]->HasFlag(FlagDefaultTime));

  int64_t before = absl::GetCurrentTimeNanos();
  pts = Decode(Encoding::kLineProtocol, "m f=1i");
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_GE(pts[0]->UnixNano(), before);

  // The record has no time, so both codecs yield a zero, which Decode replaces by the default of
  // 77.
  PBPoints body;
  body.arr.push_back(std::make_shared<PBPoint>());
  body.arr[0]->name = "m";
  body.arr[0]->fields.Add("f", int64_t{1});
  for (bool compact : {false, true}) {
    pts = Decode(Encoding::kProtobuf, body.Marshal(), {WithTimestamp(77)}, compact);
    ASSERT_TRUE(last_.ok()) << last_;
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0]->UnixNano(), 77) << compact;
    EXPECT_EQ(pts[0]->GetI("f"), 1);
  }
}

TEST_F(DecoderTest, Errors) {
  Decode(Encoding::kLineProtocol, "");
  EXPECT_EQ(last_.message(), "empty data");
  Decode(Encoding::kJSON, "");
  EXPECT_FALSE(last_.ok());
  EXPECT_NE(last_.message(), "empty data");
  // No branch of DoDecode takes this encoding, so it ends in the default one.
  Decode(Encoding::kPBJSON, "x");
  EXPECT_EQ(last_.message(), "not support encode: pbjson");

  // The first line is good, but one bad line fails the whole body.
  auto pts = Decode(Encoding::kLineProtocol, "m f=1i\nm f=");
  EXPECT_TRUE(pts.empty());
  EXPECT_TRUE(IsInvalidLineProtocol(last_)) << last_;
  EXPECT_TRUE(absl::StartsWith(last_.message(), "invalid lineprotocol: unable to parse"));
  EXPECT_TRUE(absl::EndsWith(last_.message(), ". Origin data: \"m f=1i\\nm f=\"")) << last_;
  // The text holds ": " more than once, so SimplifyLPError returns it unchanged and both errors
  // are equal.
  EXPECT_EQ(detailed_, last_);

  EXPECT_EQ(SimplifyLPError(absl::InvalidArgumentError("a: b")).message(),
            "lineproto parse error: b");
  EXPECT_EQ(SimplifyLPError(absl::InvalidArgumentError("a: b: c")).message(), "a: b: c");
}

TEST_F(DecoderTest, CallbacksAndFn) {
  // Null for each point gives an empty result and an OK status.
  Callback none = [](PointRef) -> absl::StatusOr<PointRef> { return PointRef(); };
  auto pts = Decode(Encoding::kLineProtocol, "m f=1i\nm f=2i", {WithCallback(none)});
  EXPECT_TRUE(last_.ok());
  EXPECT_TRUE(pts.empty());

  Callback fail = [](PointRef) -> absl::StatusOr<PointRef> { return absl::InternalError("cb"); };
  pts = Decode(Encoding::kLineProtocol, "m f=1i", {WithCallback(fail)});
  EXPECT_EQ(last_.message(), "cb");
  EXPECT_TRUE(pts.empty());

  int seen = 0;
  // Made by hand since the fixture's Decode takes no such function. The error arrives after got is
  // filled, so the point is there as well.
  auto d = GetDecoder({WithDecFn([&](const std::vector<PointRef>& p) {
    seen = static_cast<int>(p.size());
    return absl::InternalError("fn");
  })});
  std::vector<PointRef> got;
  EXPECT_EQ(d->Decode("m f=1i", &got).message(), "fn");
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(seen, 1);
  PutDecoder(std::move(d));
}

TEST_F(DecoderTest, ExtraTagsAndWarnings) {
  // host=a in the line wins over the extra host=b; the second line has no host and takes b.
  auto pts = Decode(Encoding::kLineProtocol, "m,host=a f=1i\nm x=1i",
                    {WithExtraTags({{"host", "b"}, {"zone", "z"}})});
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0]->GetTag("host"), "a");
  EXPECT_EQ(pts[0]->GetTag("zone"), "z");
  EXPECT_EQ(pts[1]->GetTag("host"), "b");

  // Each point keeps the warnings of its own check.
  pts = Decode(Encoding::kLineProtocol, "m,a.b=1 f=1i\nm c.d=1i",
               {[](Cfg& c) { c.enable_dot_in_key = false; }});
  // Checked three times (conversion, parse, decode), warned once each.
  ASSERT_EQ(pts.size(), 2u);
  // Once the first check has turned a.b into a_b, a further check finds no dot to warn of.
  ASSERT_EQ(pts[0]->Warns().size(), 1u) << pts[0]->WarnsPretty();
  ASSERT_EQ(pts[1]->Warns().size(), 1u) << pts[1]->WarnsPretty();
  EXPECT_NE(pts[0]->Warns()[0].msg, pts[1]->Warns()[0].msg);
  EXPECT_TRUE(pts[0]->KVs().Has("a_b"));
}

TEST_F(DecoderTest, RoundTripsEveryEncoding) {
  // The points hold a float, a text, an unsigned integer and an array, kinds of value that a codec
  // could confuse.
  std::vector<PointRef> in = {
      NewPoint("cpu", KVs().AddTag("host", "a").Add("f", 1.5).Add("s", "x"), {WithTimestamp(9)}),
      NewPoint("mem", KVs().Add("u", uint64_t{3}).Add("arr", std::vector<int64_t>{1, 2}),
               {WithTimestamp(10)})};
  std::string lp = in[0]->LineProto() + "\n" + in[1]->LineProto();
  PBPoints pb;
  std::string compact;
  for (const auto& p : in) {
    pb.arr.push_back(p->PB());
    AppendPointToPBPointsPayload(compact, p.get());
  }
  // Flags the second point alone, so the JSON array mixes both forms and the decoder must tell
  // them apart element by element.
  in[1]->SetFlag(FlagProtobuf);  // one of each JSON form
  std::string json = "[" + *in[0]->MarshalJSON() + "," + *in[1]->MarshalJSON() + "]";
  struct Case {
    Encoding enc;
    std::string body;
    bool compact;
  } cases[] = {{Encoding::kLineProtocol, lp, false},
               {Encoding::kProtobuf, pb.Marshal(), false},
               {Encoding::kProtobuf, compact, true},
               {Encoding::kJSON, json, false}};
  for (const auto& c : cases) {
    auto pts = Decode(c.enc, c.body, {}, c.compact);
    ASSERT_TRUE(last_.ok()) << String(c.enc) << last_;
    ASSERT_EQ(pts.size(), 2u);
    // Holds for JSON too, since the flagged form keeps the kinds of the values.
    EXPECT_TRUE(pts[1]->Equal(in[1].get())) << String(c.enc);
    if (c.enc != Encoding::kJSON) {  // plain JSON reads numbers back as floats
      EXPECT_TRUE(pts[0]->Equal(in[0].get()))
          << String(c.enc) << pts[0]->EqualWithReason(in[0].get()).second;
    }
  }
}

}  // namespace
}  // namespace qv::point
