/*
 * Checks the record's encoding from several sides: against fixed bytes, against the protoc tool as
 * an independent reader and writer, and by round trips over random records. Other tests pin the
 * error texts, the skipping of unknown fields, the merging decode and the ownership of the
 * payload. The comparison with protoc needs that program on the path and QV_PROTO_DIR defined as a
 * string literal by the build.
 */
#include "gateway/cache_data.h"

#include <fstream>
#include <random>

#include "absl/strings/escaping.h"
#include "base/strview.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "point/shell_testutil.h"

namespace qv::gateway {
namespace {

// Gives lower-case digits, so the expected texts are in lower case too.
std::string Hex(std::string_view b) { return std::string(absl::BytesToHexString(base::ToAbsl(b))); }
std::string Bytes(std::string_view hex) {
  return std::string(absl::HexStringToBytes(base::ToAbsl(hex)));
}

// Sets each field to something other than zero or empty, so none is left out of the encoding. It
// comes to 51 bytes.
CacheData Sample() {
  CacheData d;
  d.Category = 3;
  d.PayloadType = 1;
  d.SetPayload("abc");
  d.Pts = 2;
  d.RawLen = 3;
  d.Headers = {{"X-A", "1"}, {"X-B", "2"}};
  d.DynURL = "http://h/x";
  d.PkgTime = 1700000000;
  return d;
}

TEST(CacheData, GoldenEncodings) {
  struct Case {
    const char* name;
    CacheData rec;
    // May hold spaces to set the fields apart; they are removed before the comparison.
    std::string hex;
  };
  CacheData unset_type;
  // A negative value is sign-extended to 64 bits, hence nine ff bytes and a final 01 behind the
  // tag.
  unset_type.PayloadType = -1;
  CacheData empty_header;
  // A header without key and value still goes out as tag and zero length, 3200.
  empty_header.Headers.emplace_back();
  CacheData two_headers;
  // The second header has no value, so its content is the key alone: 0a 01 61, three bytes.
  two_headers.Headers = {{"k", "v"}, {"a", ""}};
  CacheData line_protocol;
  // PayloadType stays 0 and is left out, so the tag 08 is followed directly by 1a.
  line_protocol.Category = 9;
  line_protocol.SetPayload("m f=1i\n");
  std::vector<Case> cases = {
      {"all zero", CacheData{}, ""},
      {"payload type -1", unset_type, "10ffffffffffffffffff01"},
      {"empty header", empty_header, "3200"},
      {"two headers in order", two_headers, "32060a016b1201763203 0a0161"},
      {"line protocol has no field 2", line_protocol, "0809 1a07 6d20663d31690a"},
      {"every field", Sample(),
       "0803 1001 1a03616263 2002 2803 32080a03582d41120131 32080a03582d42120132 "
       "3a0a687474703a2f2f682f78 4080e2cfaa06"},
  };
  for (Case& c : cases) {
    std::string want = c.hex;
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    std::string got = c.rec.Marshal();
    EXPECT_EQ(Hex(got), want) << c.name;
    EXPECT_EQ(c.rec.Size(), got.size()) << c.name;
    CacheData back;
    // Decoding into a fresh record gives back the fields left out as zeros, so Equal holds for
    // those cases as well.
    ASSERT_TRUE(back.Unmarshal(got).ok()) << c.name;
    EXPECT_TRUE(back.Equal(c.rec)) << c.name;
  }
}

// protoc, given a schema written from the record's field table, reads our
// bytes as the same record.
TEST(CacheData, ProtocDecodesOurBytes) {
  base::TestTempDir dir;
  std::string bin = dir.At("rec.bin");
  // The temporary stream is closed at the end of this statement, before protoc opens the file.
  std::ofstream(bin, std::ios::binary) << Sample().Marshal();
  int rc = 0;
  std::string text = point::testutil::ShellOutput(
      "protoc --decode=halvern.CacheData -I" QV_PROTO_DIR " cachedata.proto < " + bin, &rc);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_EQ(text,
            "category: 3\npayloadType: 1\npayload: \"abc\"\npts: 2\nrawLen: 3\n"
            "headers {\n  key: \"X-A\"\n  value: \"1\"\n}\n"
            "headers {\n  key: \"X-B\"\n  value: \"2\"\n}\n"
            "dynURL: \"http://h/x\"\n"
            "pkgTime: 1700000000\n");

  // The opposite direction: protoc encodes and the record decodes. The text names payloadType
  // before category.
  std::string encoded = point::testutil::ShellOutput(
      "echo 'payloadType: -1 category: 9 headers { key: \"k\" }' | protoc "
      "--encode=halvern.CacheData -I" QV_PROTO_DIR " cachedata.proto",
      &rc);
  ASSERT_EQ(rc, 0);
  CacheData fromProtoc;
  ASSERT_TRUE(fromProtoc.Unmarshal(encoded).ok());
  EXPECT_EQ(fromProtoc.PayloadType, -1);
  EXPECT_EQ(fromProtoc.Category, 9);
  ASSERT_EQ(fromProtoc.Headers.size(), 1u);
  EXPECT_EQ(fromProtoc.Headers[0].Key, "k");
  // Byte for byte the same: protoc also writes by field number and not in the order of the text,
  // and widens -1 to ten bytes.
  EXPECT_EQ(fromProtoc.Marshal(), encoded);
}

TEST(CacheData, DecodeErrors) {
  struct Case {
    // One short input for each error: 1a05616263 announces five bytes and brings three, and 4e is
    // field 9 with wire type 6, which passes the tag check and fails while being skipped. The
    // inputs beginning with 32 put the fault inside a header, whose error comes out unchanged.
    std::string hex;
    std::string want;
  } cases[] = {
      {"1a05616263", "unexpected EOF"},
      {"08", "unexpected EOF"},
      {"0a00", "proto: wrong wireType = 2 for field Category"},
      {"1800", "proto: wrong wireType = 0 for field Payload"},
      {"3000", "proto: wrong wireType = 0 for field Headers"},
      {"4500000000", "proto: wrong wireType = 5 for field PkgTime"},
      {"00", "proto: CacheData: illegal tag 0 (wire type 0)"},
      {"0c", "proto: CacheData: wiretype end group for non-group"},
      {"08ffffffffffffffffffff01", "proto: integer overflow"},
      {"1affffffffffffffffff01", "proto: negative length found during unmarshaling"},
      {"4e", "proto: illegal wireType 6"},
      {"32020800", "proto: wrong wireType = 0 for field Key"},
      {"320100", "proto: HTTPHeader: illegal tag 0 (wire type 0)"},
      {"32010c", "proto: HTTPHeader: wiretype end group for non-group"},
      {"32021000", "proto: wrong wireType = 0 for field Value"},
  };
  for (const Case& c : cases) {
    CacheData d;
    absl::Status s = d.Unmarshal(Bytes(c.hex));
    EXPECT_EQ(s.message(), c.want) << c.hex;
  }
}

TEST(CacheData, UnknownFieldsAreSkipped) {
  // Field 9 in wire types 0, 1, 2 and 5, then as a group: 4b opens it, 4801 is a varint inside, 5b
  // and 5c open and close a nested group 11, and 4c closes it.
  for (const char* unknown : {"4801", "4901020304050607 08", "4a026869", "4d01020304",
                              "4b 4801 5b 5c 4c"}) {
    // The unknown field sits between Category 3 and Pts 5, so Pts comes out right if the skip ends
    // on the exact byte.
    std::string hex = std::string("0803") + unknown + "2005";
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    CacheData d;
    ASSERT_TRUE(d.Unmarshal(Bytes(hex)).ok()) << unknown;
    EXPECT_EQ(d.Category, 3) << unknown;
    EXPECT_EQ(d.Pts, 5) << unknown;
  }
}

TEST(CacheData, UnmarshalMerges) {
  CacheData held;
  held.PayloadType = -1;
  held.Headers = {{"old", "1"}};
  held.RawLen = 7;
  CacheData incoming;
  incoming.Category = 9;
  incoming.Headers = {{"a", "x"}, {"b", "y"}};
  ASSERT_TRUE(held.Unmarshal(incoming.Marshal()).ok());
  // The incoming PayloadType is 0 and so absent from the bytes; the held -1 stays, as does RawLen
  // below.
  EXPECT_EQ(held.PayloadType, -1);
  EXPECT_EQ(held.RawLen, 7);
  EXPECT_EQ(held.Category, 9);
  // The one held before comes first, then the two decoded ones in their order.
  ASSERT_EQ(held.Headers.size(), 3u);
  EXPECT_EQ(held.Headers[1].Key, "a");
  EXPECT_EQ(held.Headers[2].Key, "b");

  CacheData zero;
  // Empty input is a valid record with no fields.
  ASSERT_TRUE(zero.Unmarshal("").ok());
  EXPECT_TRUE(zero.Equal(CacheData{}));
}

TEST(CacheData, PayloadIsCopiedOutOfTheInput) {
  std::string data = Sample().Marshal();
  CacheData d;
  ASSERT_TRUE(d.Unmarshal(data).ok());
  // Overwrites the input; a payload that were still a view of it would now read "zzz".
  std::fill(data.begin(), data.end(), 'z');
  EXPECT_EQ(d.GetPayload(), "abc");
  CacheData copy = d;
  // Clears the source after the copy, to show that the copy holds its own bytes.
  d.Reset();
  EXPECT_EQ(copy.GetPayload(), "abc");
  EXPECT_TRUE(d.Equal(CacheData{}));
}

TEST(CacheData, SizeMatchesEncodingOverRandomRecords) {
  // A fixed seed repeats the same records on each run of a build, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  // Both ends are included, so pick(0, 8) reaches each of the nine edge values.
  auto pick = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
  };
  // Values around the points where a varint grows by a byte (127 to 128, 16383 to 16384), and
  // negative ones, which take ten bytes.
  const int32_t edges[] = {0, 1, -1, 127, 128, 16383, 16384, INT32_MAX, INT32_MIN};
  for (int i = 0; i < 500; ++i) {
    CacheData d;
    d.Category = edges[pick(0, 8)];
    d.PayloadType = pick(-1, 3);
    d.Pts = pick(0, 1) ? edges[pick(0, 8)] : pick(INT32_MIN, INT32_MAX);
    d.RawLen = pick(0, 100000);
    d.PkgTime = static_cast<uint32_t>(pick(INT32_MIN, INT32_MAX));
    d.SetPayload(std::string(pick(0, 300), 'p'));
    // Keys of up to 140 bytes pass 127, where the length prefix of the key and that of the whole
    // header need a second byte.
    for (int h = pick(0, 3); h > 0; --h) d.Headers.push_back({std::string(pick(0, 140), 'k'), "v"});
    d.DynURL = std::string(pick(0, 2) * 70, 'u');
    std::string enc = d.Marshal();
    ASSERT_EQ(d.Size(), enc.size());
    // Five bytes more than needed: the encoding must fill the end of the buffer, so it is compared
    // from offset 5.
    std::string sized(enc.size() + 5, '#');
    ASSERT_EQ(*d.MarshalToSizedBuffer(std::span<char>(sized.data(), sized.size())), enc.size());
    EXPECT_EQ(sized.substr(5), enc);
    CacheData back;
    ASSERT_TRUE(back.Unmarshal(enc).ok());
    ASSERT_TRUE(back.Equal(d));
  }
  // Two bytes cannot hold the sample record, so MarshalTo must refuse instead of writing a part.
  std::string small(2, '\0');
  EXPECT_FALSE(Sample().MarshalTo(std::span<char>(small.data(), small.size())).ok());
}

TEST(CacheData, DebugTexts) {
  CacheData d;
  d.Category = 3;
  d.SetPayload("\x01\x02");
  d.Headers = {{"k", "v"}};
  EXPECT_EQ(d.String(),
            "&CacheData{Category:3,PayloadType:0,Payload:[1 2],Pts:0,RawLen:0,"
            "Headers:[]*HTTPHeader{&HTTPHeader{Key:k,Value:v,},},DynURL:,PkgTime:0,}");
  EXPECT_NE(d.GoString().find("Headers: []*halvern.HTTPHeader{"), std::string::npos);
  // An empty list leaves out the headers line in this form, while String prints an empty list.
  EXPECT_EQ(CacheData{}.GoString().find("Headers:"), std::string::npos);
}

}  // namespace
}  // namespace qv::gateway
