/*
 * Follows an upload body through its life: a Writer cuts points into pooled bodies, a body is
 * dumped and loaded again, and payloads pass through pooled gzip writers. Decoding the payload,
 * loading the dumped bytes or running the gzip tool shows that the results can be read back. The
 * pools belong to the process and carry state from one test to the next, so tests that depend on a
 * buffer size or on which body comes back empty the body pool first.
 */
#include "gateway/body.h"

#include <fstream>

#include "base/test_temp_dir.h"
#include "gateway/log_capture_test_env.h"
#include "gateway/writer.h"
#include "gtest/gtest.h"
#include "point/decoder.h"
#include "point/point.h"
#include "point/shell_testutil.h"

namespace qv::gateway {
namespace {

using point::Encoding;

// The tag and the timestamp both follow i, so points can be told apart after a round trip.
// field_bytes sets the length of the string field, with which a caller puts a point below or above
// a body limit.
std::vector<point::PointRef> SmallPoints(int n, size_t field_bytes = 4) {
  std::vector<point::PointRef> pts;
  for (int i = 0; i < n; ++i) {
    pts.push_back(point::NewPoint(
        "m", point::KVs{}.AddTag("host", "h" + std::to_string(i)).Add("f", std::string(field_bytes, 'x')),
        {point::WithTimestamp(1700000000000000000 + i)}));
  }
  return pts;
}

// Pooled bodies keep the buffers they first got; a test of another limit
// starts from an empty pool.
void DrainBodyPool() {
  // Each body taken here is destroyed at the end of its statement instead of going back through
  // PutBody, so the pool shrinks with each take. The option is needed because a new body without
  // buffers makes GetNewBufferBody throw. This empties a pool of up to 300 bodies.
  for (int i = 0; i < 300; ++i) GetNewBufferBody({WithNewBuffer(16)});
}

// Runs a build and keeps what reached the callback.
struct Build {
  // Bodies still held here are destroyed with the Build and do not return to the pool.
  std::vector<std::unique_ptr<Body>> bodies;
  absl::Status status;
};

// The callback accepts each body with an OK status, so a failure in `status` comes from the build
// itself. It refers to the local `out`, so the build has to finish before this function returns.
Build RunBuild(std::vector<WriteOption> options) {
  Build out;
  std::unique_ptr<Writer> w = GetWriter(options);
  w->Callback = [&out](Writer&, std::unique_ptr<Body> b) {
    out.bodies.push_back(std::move(b));
    return absl::OkStatus();
  };
  out.status = w->BuildPointsBody();
  PutWriter(std::move(w));
  return out;
}

TEST(BuildPointsBody, Cases) {
  LogFilePath();
  std::vector<point::PointRef> three = SmallPoints(3);
  std::vector<point::PointRef> none;
  struct Case {
    const char* name;
    // A view of `three` or `none`, which outlive the loop over the cases.
    std::span<const point::PointRef> pts;
    Encoding enc;
    size_t bodies;
  } cases[] = {
      {"empty list", none, Encoding::kProtobuf, 0},
      {"json builds nothing", three, Encoding::kJSON, 0},
      {"pbjson builds nothing", three, Encoding::kPBJSON, 0},
      {"unset encoding builds nothing", three, static_cast<Encoding>(-1), 0},
      {"three small protobuf points", three, Encoding::kProtobuf, 1},
      {"three small line-protocol points", three, Encoding::kLineProtocol, 1},
  };
  for (const Case& c : cases) {
    Build b = RunBuild({WithCategory(point::Category::kMetric), WithPoints(c.pts),
                        WithHTTPEncoding(c.enc), WithHTTPHeader("X-A", "1")});
    ASSERT_TRUE(b.status.ok()) << c.name << b.status;
    ASSERT_EQ(b.bodies.size(), c.bodies) << c.name;
    for (auto& body : b.bodies) {
      EXPECT_EQ(body->Pts, 3) << c.name;
      // The payload is not compressed here, so its raw length equals the bytes in the send buffer.
      EXPECT_EQ(body->RawLen, static_cast<int32_t>(body->Buf().size())) << c.name;
      EXPECT_EQ(body->From, WalFrom::kMem);
      EXPECT_EQ(body->Cat(), point::Category::kMetric);
      EXPECT_EQ(body->Enc(), c.enc);
      EXPECT_NE(body->PkgTime, 0u);
      ASSERT_EQ(body->Headers.size(), 1u);
      EXPECT_EQ(body->Headers[0].Key, "X-A");
      std::vector<point::PointRef> back;
      auto dec = point::GetDecoder({point::WithDecEncoding(c.enc)});
      // Decoding reads the payload through a view of the body's SendBuf, so it has to come before
      // PutBody below.
      ASSERT_TRUE(dec->Decode(body->Buf(), &back).ok()) << c.name;
      point::PutDecoder(std::move(dec));
      ASSERT_EQ(back.size(), 3u);
      EXPECT_EQ(back[2]->LineProto(), three[2]->LineProto());
      PutBody(std::move(body));
    }
  }
}

TEST(BuildPointsBody, LimitCutsPointsIntoSeveralBodies) {
  std::vector<point::PointRef> pts = SmallPoints(50, 100);
  // Bodies left by earlier tests would keep their larger buffers, since WithNewBuffer does not
  // resize a body that has them, and the limit of 1000 would not show.
  DrainBodyPool();
  for (Encoding enc : {Encoding::kProtobuf, Encoding::kLineProtocol}) {
    Build b = RunBuild({WithPoints(pts), WithHTTPEncoding(enc), WithMaxBodyCap(1000)});
    ASSERT_TRUE(b.status.ok()) << b.status;
    // The fields alone come to 50 * 100 = 5000 bytes, which cannot fit into three bodies of at
    // most 1000.
    EXPECT_GT(b.bodies.size(), 3u);
    int total = 0;
    for (auto& body : b.bodies) {
      EXPECT_LE(body->Buf().size(), 1000u);
      total += body->Pts;
    }
    // The counts must add up again, so a point lost or sent twice at a cut would show.
    EXPECT_EQ(total, 50);
  }
}

TEST(BuildPointsBody, LargePoints) {
  std::vector<point::PointRef> pts = SmallPoints(2);
  // The 5000-byte point goes in the middle, so there is a small point on either side to show what
  // happens before and after it.
  pts.insert(pts.begin() + 1, SmallPoints(1, 5000)[0]);
  DrainBodyPool();
  // Protobuf skips the point that fits no body.
  Build pb = RunBuild({WithPoints(pts), WithHTTPEncoding(Encoding::kProtobuf),
                       WithMaxBodyCap(1000)});
  ASSERT_TRUE(pb.status.ok());
  int total = 0;
  for (auto& body : pb.bodies) total += body->Pts;
  // Both small points are counted, so the one behind the large point was reached.
  EXPECT_EQ(total, 2);
  // Line protocol ends the build with the encoder's error, after the bodies
  // cut before the large point went out.
  DrainBodyPool();
  Build lp = RunBuild({WithPoints(pts), WithHTTPEncoding(Encoding::kLineProtocol),
                       WithMaxBodyCap(100)});
  EXPECT_NE(lp.status.message().find("too small buffer"), std::string::npos) << lp.status;
  ASSERT_EQ(lp.bodies.size(), 1u);
  // The first small point fits the limit of 100 and goes out alone; the one after the large point
  // is not reached.
  EXPECT_EQ(lp.bodies[0]->Pts, 1);
}

TEST(Writer, OptionsAndReset) {
  // A limit of 0 leaves the default of 1048576 in force, a null option is tolerated, and the later
  // of two headers with the same key wins.
  std::unique_ptr<Writer> w = GetWriter({WithMaxBodyCap(0), nullptr, WithHTTPHeader("k", "1"),
                                         WithHTTPHeader("k", "2"), WithGzip(1)});
  EXPECT_EQ(w->batch_bytes_size(), 1048576);
  EXPECT_EQ(w->HTTPHeaders.at("k"), "2");
  PutWriter(std::move(w));
  std::unique_ptr<Writer> again = GetWriter();
  EXPECT_TRUE(again->HTTPHeaders.empty());
  // Gzip was set to 1 above; -1 shows that the setting does not carry over to the next taker.
  EXPECT_EQ(again->Gzip, -1);
  EXPECT_EQ(static_cast<int>(again->HTTPEncoding), -1);
  PutWriter(std::move(again));
}

TEST(Body, NewBufferSizesAndPoolReset) {
  DrainBodyPool();
  std::unique_ptr<Body> b = GetNewBufferBody({WithNewBuffer(1048576), WithCaller("t")});
  EXPECT_EQ(b->SendBuf.size(), 1048576u);
  // 1048576 + 1048576 / 10 = 1048576 + 104857 = 1153433, with the division rounding down.
  EXPECT_EQ(b->MarshalBuf.size(), 1153433u);
  // The body has buffers by now, so asking for 10 bytes changes nothing.
  WithNewBuffer(10)(*b);
  EXPECT_EQ(b->SendBuf.size(), 1048576u);
  b->SetPayload("x");
  b->Headers.push_back({"a", "b"});
  // Kept to compare addresses after the body has been given away. The pool was drained, so the
  // body put back is the one the next take must return.
  Body* raw = b.get();
  PutBody(std::move(b));
  std::unique_ptr<Body> reused = GetNewBufferBody({WithNewBuffer(5)});
  ASSERT_EQ(reused.get(), raw);
  EXPECT_EQ(reused->SendBuf.size(), 1048576u);
  // Reset uses -1 because 0 has a meaning of its own: line protocol for the payload type, "no" for
  // gzip and memory for the origin.
  EXPECT_EQ(reused->PayloadType, -1);
  EXPECT_EQ(reused->Gzon, -1);
  EXPECT_EQ(reused->From, WalFrom::kReset);
  EXPECT_EQ(reused->caller(), "-");
  EXPECT_TRUE(reused->Headers.empty());
  EXPECT_TRUE(reused->Buf().empty());
  PutBody(std::move(reused));
}

TEST(Body, WithoutBufferIsAProgrammingError) {
  // A pooled body would bring its old buffers along and nothing would be thrown.
  DrainBodyPool();
  EXPECT_THROW(GetNewBufferBody({}), std::logic_error);
}

TEST(Body, DumpAndLoadCache) {
  LogFilePath();
  DrainBodyPool();
  // 64 bytes of SendBuf give 64 + 6 = 70 bytes of MarshalBuf, the number in the error text at the
  // end of this test.
  std::unique_ptr<Body> b = GetNewBufferBody({WithNewBuffer(64)});
  b->Category = static_cast<int32_t>(point::Category::kLogging);
  b->PayloadType = 0;
  // The view refers to a string literal, which lives as long as the program.
  b->SetPayloadView("l f=1i\n");
  b->Pts = 1;
  absl::StatusOr<std::string_view> dumped = b->Dump();
  ASSERT_TRUE(dumped.ok());
  // Copied, because the dumped view points into b's MarshalBuf and b is dumped again below.
  std::string stored(*dumped);

  // A pooled (reset) body takes the stored payload type (line protocol, left
  // out of the record as a zero) and category, and nothing is warned about.
  std::unique_ptr<Body> pooled = GetNewBufferBody({WithNewBuffer(64)});
  pooled->PayloadType = -1;
  pooled->Pts = 99;
  ASSERT_TRUE(pooled->LoadCache(stored).ok());
  // The zero is absent from the record and a plain merge would keep the -1, so LoadCache has to
  // account for the missing field.
  EXPECT_EQ(pooled->PayloadType, 0);
  EXPECT_EQ(pooled->Cat(), point::Category::kLogging);
  EXPECT_EQ(pooled->Npts(), 1);
  EXPECT_EQ(pooled->Buf(), "l f=1i\n");
  EXPECT_EQ(LogText().find("invalid body: "), std::string::npos);

  // A record without a category is warned about once per interval.
  Body no_category;
  // A body made directly has no buffers. The record needs 3 bytes: tag, length and "x".
  no_category.MarshalBuf.resize(16);
  no_category.SetPayloadView("x");
  const std::string incomplete(no_category.Dump().value_or(""));
  Body loaded;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loaded.LoadCache(incomplete).ok());
  const std::string text = LogText();
  const size_t first = text.find("invalid body: ");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("invalid body: ", first + 1), std::string::npos);

  Body fresh;
  ASSERT_TRUE(fresh.LoadCache(stored).ok());
  EXPECT_EQ(fresh.PayloadType, 0);

  // The single byte is the Category tag with no value after it.
  EXPECT_EQ(fresh.LoadCache("\x08").message(), "Unmarshal: unexpected EOF");

  // Each header takes 2 + 15 + 22 = 39 bytes, so ten need 390 and cannot fit into the 70
  // available.
  b->Headers.assign(10, HTTPHeader{"X-Long-Header", std::string(20, 'v')});
  EXPECT_EQ(b->Dump().status().message(),
            absl::StrFormat("too small(70) marshal buffer, need %d", b->Size()));
  PutBody(std::move(b));
  PutBody(std::move(pooled));
}

TEST(Body, Expired) {
  absl::Time now = absl::FromUnixSeconds(1700000000);
  Body b;
  EXPECT_FALSE(b.Expired(absl::Hours(12), now));
  // Thirteen hours old: past a limit of 12 hours, within one of 14, and not expired when the limit
  // is zero.
  b.PkgTime = 1700000000 - 13 * 3600;
  EXPECT_FALSE(b.Expired(absl::ZeroDuration(), now));
  EXPECT_TRUE(b.Expired(absl::Hours(12), now));
  EXPECT_FALSE(b.Expired(absl::Hours(14), now));
}

TEST(Gzip, IsGzipAndZipDecompressesWithGzip) {
  EXPECT_EQ(IsGzip(""), -1);
  EXPECT_EQ(IsGzip("\x1f"), -1);
  EXPECT_EQ(IsGzip("\x1f\x8b"), 1);
  EXPECT_EQ(IsGzip("ab"), 0);

  base::TestTempDir dir;
  std::string data;
  for (int i = 0; i < 2000; ++i) data += "m,host=h" + std::to_string(i) + " f=1i\n";
  for (int round = 0; round < 2; ++round) {  // the second one re-uses a pooled zipper
    std::unique_ptr<GzipWriter> z = GetZipper();
    absl::StatusOr<std::string_view> zipped = z->Zip(data);
    ASSERT_TRUE(zipped.ok());
    EXPECT_EQ(IsGzip(*zipped), 1);
    std::string path = dir.At("b.gz");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // gzip reads it. The second round overwrites it.
    std::ofstream(path, std::ios::binary) << *zipped;
    int rc = 0;
    EXPECT_EQ(point::testutil::ShellOutput("gzip -dc " + path, &rc), data);
    EXPECT_EQ(rc, 0);
    // `zipped` is a view of the zipper's buffer, so the zipper goes back after its last use.
    PutZipper(std::move(z));
  }
}

TEST(Body, DebugTexts) {
  // Not taken from the pool, so Gzon is 0 and From is memory, the values of a new body and not
  // those after a reset.
  Body b;
  b.Category = 3;
  b.PayloadType = 1;
  b.Headers = {{"k", "v"}};
  EXPECT_EQ(b.String(),
            "from: M, enc: protobuf, cat: metric, gzon: 0, headers: 1, pts: 0, buf bytes: 0, "
            "chksum: , rawLen: 0, cap: 0");
  std::string pretty = b.Pretty();
  EXPECT_NE(pretty.find("enc: 1/protobuf\ncat: 3/metric\n"), std::string::npos);
  EXPECT_NE(pretty.find("headers(1):\n  k: v"), std::string::npos);
}

}  // namespace
}  // namespace qv::gateway
