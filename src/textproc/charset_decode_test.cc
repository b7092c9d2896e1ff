/*
 * Tests DecodeCharset in two ways: by digests over large generated sets of byte sequences, and by
 * short examples with the expected text written out. Each digest row names a codec and a set;
 * Sequences rebuilds that set, and the decoded results are joined and hashed. The order of the
 * sequences is part of the digest, so the loops must not be reordered without new digests.
 */
#include "textproc/charset_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/hex_digest.h"

namespace qv::textproc {
namespace {

struct DigestRow {
  std::string_view codec, set, sha256;
};
constexpr DigestRow kPythonDigests[] = {
#include "textproc/testdata/charset_digests.inc"
};

// A codec name not listed here falls through to UTF-16BE.
Charset CharsetOf(std::string_view codec) {
  if (codec == "gbk") return Charset::kGBK;
  if (codec == "gb18030") return Charset::kGB18030;
  if (codec == "utf-16-le") return Charset::kUTF16LE;
  return Charset::kUTF16BE;
}

// The same byte sequences the generator decoded with Python.
std::vector<std::string> Sequences(std::string_view set) {
  std::vector<std::string> out;
  if (set == "pairs") {
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) out.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  } else if (set == "triples") {
    // Three valid GBK lead bytes and 0x80, which is none. A digit as second byte makes GB18030 see
    // a cut four-byte sequence.
    for (int a : {0x81, 0x84, 0xFE, 0x80}) {
      for (int b = 0; b < 256; ++b) {
        for (int c : {0x30, 0x41, 0x81, 0xFF}) {
          out.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        }
      }
    }
  } else {
    // 126 * 10 * 126 * 10 = 1,587,600 sequences; this branch takes every set name other than the
    // two above.
    for (int a = 0x81; a < 0xFF; ++a) {
      for (int b = 0x30; b < 0x3A; ++b) {
        for (int c = 0x81; c < 0xFF; ++c) {
          for (int d = 0x30; d < 0x3A; ++d) {
            out.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                           static_cast<char>(d)});
          }
        }
      }
    }
  }
  return out;
}

// Every two-byte sequence, some three-byte ones and every GB18030 four-byte
// sequence decode exactly as Python's codecs decode them.
TEST(DecodeCharset, MatchesPythonOnEverySequence) {
  for (const DigestRow& row : kPythonDigests) {
    std::string all;
    for (const std::string& seq : Sequences(row.set)) {
      std::string out = DecodeCharset(CharsetOf(row.codec), seq);
      // The length in front keeps the boundaries in the hash, so "ab", "c" differs from "a", "bc".
      // It fits one byte: four input bytes give at most four three-byte marks.
      all.push_back(static_cast<char>(out.size()));
      all.append(out);
    }
    EXPECT_EQ(*base::HexDigest("sha256", all), row.sha256) << row.codec << " " << row.set;
  }
}

// The bytes E3 32 9A 35 have the linear number ((98 * 10 + 2) * 126 + 25) * 10 + 5 = 1237575; less
// 189000 that is 0xFFFFF, hence U+10FFFF. Literals are split before "A" because a hex escape would
// take it as another digit, and those with zero bytes pass an explicit length.
TEST(DecodeCharset, Examples) {
  struct Case {
    Charset cs;
    std::string in, want;
  } cases[] = {
      {Charset::kGBK, "\xc4\xe3\xba\xc3 ok", "你好 ok"},
      {Charset::kGB18030, "\xc4\xe3\xba\xc3", "你好"},
      {Charset::kGB18030, "\x81\x30\x81\x30", "\u0080"},
      {Charset::kGB18030, "\x90\x30\x81\x30", "\U00010000"},
      {Charset::kGB18030, "\xe3\x32\x9a\x35", "\U0010FFFF"},
      {Charset::kGBK,
       "\x80"
       "A\xff",
       "\uFFFD"
       "A\uFFFD"},
      {Charset::kGB18030,
       "\x81\x30"
       "A",
       "\uFFFD"},
      {Charset::kUTF16LE,
       std::string("\xff\xfe"
                   "A\x00",
                   4),
       "\uFEFF"
       "A"},
      {Charset::kUTF16BE, std::string("\xd8\x3d\xde\x00\x00", 5), "😀\uFFFD"},
      {Charset::kUTF16LE,
       std::string("\x00\xd8"
                   "A\x00",
                   4),
       "\uFFFD"
       "A"},
      {Charset::kUTF8, "a\xff\xe4\xbd", "a\uFFFD\uFFFD\uFFFD"},
      {Charset::kGBK, std::string("\x00", 1), std::string("\x00", 1)},
      {Charset::kGBK, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeCharset(c.cs, c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qv::textproc
