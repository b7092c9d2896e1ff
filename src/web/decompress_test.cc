/*
 * Exercises the request-body decompressors with bodies packed by zlib, zstd, snappy and the
 * installed command-line tools, then compares the plain text, the kind of error and the bytes
 * allocated. The decoders share one function signature, so many tests loop over a table of packed
 * bodies and decoders. State is shared between tests through the decoder pools, the buffer pool
 * and the body budget, so several tests run a failure first and then check that the next call is
 * unaffected. A test that changes the body budget has to restore it before it ends.
 */
#include "web/decompress.h"

#include <gtest/gtest.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"
#include "base/test_temp_dir.h"

namespace qv::web {
namespace {

using Decompressor = absl::StatusOr<std::string> (*)(std::string_view, size_t, BudgetHold*);

// Packs the whole text in one deflate call, which can finish because the output is sized by
// deflateBound beforehand. The wrapper follows from window_bits by zlib's convention: with
// MAX_WBITS at 15, 31 writes gzip, 15 writes a zlib header and trailer, and -15 writes raw
// deflate.
std::string Deflate(std::string_view plain, int window_bits, int level = Z_DEFAULT_COMPRESSION) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, plain.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.avail_in = plain.size();
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = out.size();
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  // total_out is read before deflateEnd releases the stream; the spare room left by the bound is
  // cut off.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}
std::string GzipLib(std::string_view plain) { return Deflate(plain, 16 + MAX_WBITS); }
std::string ZlibLib(std::string_view plain) { return Deflate(plain, MAX_WBITS); }
std::string RawLib(std::string_view plain) { return Deflate(plain, -MAX_WBITS); }

// Writes a single frame. The one-shot call records the plain size in the frame header, which gives
// the decoder a declared size to work from.
std::string ZstdLib(std::string_view plain) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fixtures come from the system's own compression tools when installed.
bool HaveTool(const char* tool) {
  // The shell's exit status tells whether the tool is on the path; its output is discarded to keep
  // the test log readable.
  return std::system((std::string("which ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
void Sh(const std::string& cmd) { EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd; }

class ToolFixtures : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is handed to a command.
  std::string Write(const std::string& name, std::string_view text) {
    std::ofstream(dir_.At(name), std::ios::binary) << text;
    return dir_.At(name);
  }
  // `tool` compresses `plain` to standard output.
  std::string Compress(const std::string& tool_args, std::string_view plain) {
    const std::string in = Write("plain", plain);
    // Both file names are fixed, so each call overwrites the files of the one before. The packed
    // bytes are read into memory before returning, which lets a test hold several results at once.
    Sh(tool_args + " <" + in + " >" + dir_.At("packed"));
    return ReadFile(dir_.At("packed"));
  }
  base::TestTempDir dir_;
};

TEST_F(ToolFixtures, GzipTwoMembersReadAsOneStream) {
  if (!HaveTool("gzip")) GTEST_SKIP() << "no gzip tool";
  const std::string first = Compress("gzip -c", "first member\n");
  const std::string second = Compress("gzip -9 -c", "second member\n");
  // Joining two complete gzip files makes a valid multi-member body. A decoder that stopped at the
  // first trailer would return only the first line.
  auto plain = UnGZip(first + second);
  ASSERT_TRUE(plain.ok()) << plain.status();
  EXPECT_EQ(*plain, "first member\nsecond member\n");
}

TEST_F(ToolFixtures, ZstdAndBrotliToolsDecode) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "cpu,host=h" + std::to_string(i % 7) + " usage=1\n";
  struct Case {
    const char* tool;
    const char* args;
    Decompressor decode;
  } cases[] = {{"zstd", "zstd -q -c", UnZstdZip},
               {"brotli", "brotli -c", UnBrotliZip},
               {"gzip", "gzip -c", UnGZip}};
  for (const Case& c : cases) {
    // A missing tool is passed over with a message instead of GTEST_SKIP, which would leave the
    // test and drop the tools after it.
    if (!HaveTool(c.tool)) {
      std::printf("skipping %s: tool not installed\n", c.tool);
      continue;
    }
    auto plain = c.decode(Compress(c.args, text), kDefaultMaxBodySize, nullptr);
    ASSERT_TRUE(plain.ok()) << c.tool << ": " << plain.status();
    EXPECT_EQ(*plain, text) << c.tool;
  }
}

// A few kilobytes that expand to 16 MiB stop at the bound, for every
// format; the same body decodes when the bound allows it.
TEST_F(ToolFixtures, BombsStopAtTheBound) {
  const std::string zeros(16 << 20, '\0');
  struct Case {
    const char* name;
    std::string body;
    Decompressor decode;
  };
  std::vector<Case> cases = {{"gzip", GzipLib(zeros), UnGZip},
                             {"deflate", ZlibLib(zeros), UnDeflateZip},
                             {"zstd", ZstdLib(zeros), UnZstdZip}};
  // Brotli is packed by the tool, since no brotli encoder library is used here; without the tool
  // the other formats are still checked.
  if (HaveTool("brotli")) cases.push_back({"br", Compress("brotli -q 5 -c", zeros), UnBrotliZip});
  for (const Case& c : cases) {
    // Guards the premise of the test: 16 777 216 plain bytes must come from fewer than 65 536
    // packed ones, or the body would not count as a bomb.
    ASSERT_LT(c.body.size(), 64u << 10) << c.name;
    auto capped = c.decode(c.body, 1 << 20, nullptr);
    EXPECT_TRUE(IsBodyTooLarge(capped.status())) << c.name << ": " << capped.status();
    EXPECT_EQ(capped.status().message(), "request body too large");
    // The bound is inclusive: 16 777 216 bytes pass with max_out at 16 777 216, and fail with 16
    // 777 215.
    auto exact = c.decode(c.body, zeros.size(), nullptr);
    ASSERT_TRUE(exact.ok()) << c.name << ": " << exact.status();
    EXPECT_EQ(exact->size(), zeros.size());
    EXPECT_TRUE(IsBodyTooLarge(c.decode(c.body, zeros.size() - 1, nullptr).status())) << c.name;
  }
}

TEST(Deflate, ZlibWrappedAndRawGiveTheSameBody) {
  const std::string text = "deflate me, deflate me, deflate me";
  const std::string wrapped = ZlibLib(text);
  // Pins the header bytes, so that the wrapped body is known to go through the header skip and not
  // to be read as raw deflate.
  ASSERT_EQ(static_cast<unsigned char>(wrapped[0]), 0x78);
  ASSERT_EQ(static_cast<unsigned char>(wrapped[1]), 0x9c);
  auto a = UnDeflateZip(wrapped);
  auto b = UnDeflateZip(RawLib(text));
  ASSERT_TRUE(a.ok()) << a.status();
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_EQ(*a, text);
  EXPECT_EQ(*b, text);
}

TEST(Deflate, ZlibHeaderRule) {
  // The first two bytes, read as one big-endian number, must divide by 31. 0x789d is 30877, one
  // more than 31 * 996, and fails. 0x8898 is 34968 = 31 * 1128, so it passes that test and is
  // refused only for its first byte.
  struct {
    std::string body;
    bool header;
  } cases[] = {
      {"\x78\x9c", false},      // exactly two bytes are never skipped
      {"\x78\x9c\x03", true},   // 0x789c = 30876 = 31 * 996
      {"\x78\x01\x03", true},   // 0x7801 = 30721 = 31 * 991
      {"\x78\x9d\x03", false},  // not divisible by 31
      {"\x88\x98\x03", false},  // b0 not below 0x80
      {"\x79\x9c\x03", false},  // low nibble not 8
  };
  for (const auto& c : cases) EXPECT_EQ(HasZlibHeader(c.body), c.header) << c.body.size();
}

TEST(Decompress, BadAndTruncatedBodiesFailAndDoNotPoisonThePool) {
  const std::string text(5000, 'x');
  struct Case {
    const char* name;
    std::string good;
    Decompressor decode;
  } cases[] = {{"gzip", GzipLib(text), UnGZip},
               {"deflate", RawLib(text), UnDeflateZip},
               {"zstd", ZstdLib(text), UnZstdZip}};
  for (const Case& c : cases) {
    // Half of a valid body starts well and then runs out of input, so the decoder fails midway
    // with state already built up.
    const std::string truncated = c.good.substr(0, c.good.size() / 2);
    auto cut = c.decode(truncated, kDefaultMaxBodySize, nullptr);
    EXPECT_FALSE(cut.ok()) << c.name;
    // Running out of input must not be reported as exceeding the size bound, since callers can
    // tell the two errors apart.
    EXPECT_FALSE(IsBodyTooLarge(cut.status())) << c.name;
    EXPECT_FALSE(c.decode("definitely not compressed data", kDefaultMaxBodySize, nullptr).ok())
        << c.name;
    // Decoding the good body after two failures shows that a decoder state taken from the pool
    // carries nothing over from them.
    auto again = c.decode(c.good, kDefaultMaxBodySize, nullptr);
    ASSERT_TRUE(again.ok()) << c.name << ": " << again.status();
    EXPECT_EQ(*again, text) << c.name;
  }
  // Empty input differs by format: gzip needs at least one member and fails, while zstd reads zero
  // frames and succeeds with an empty body.
  EXPECT_FALSE(UnGZip("").ok());
  EXPECT_FALSE(UnBrotliZip("\xff\xff\xff").ok());
  EXPECT_EQ(UnZstdZip("").value(), "");
}

TEST(Decompress, ConcatenatedStreams) {
  EXPECT_EQ(UnZstdZip(ZstdLib("one ") + ZstdLib("two")).value_or("?"), "one two");
  EXPECT_EQ(UnGZip(GzipLib("one ") + GzipLib("two")).value_or("?"), "one two");
  // Bytes after a complete member are taken as the header of another one, so trailing junk fails
  // the whole call, and the "a" already decoded is not returned.
  auto r = UnGZip(GzipLib("a") + "junk");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "gzip: incorrect header check");
}

// The declared sizes only size the first allocation; a lying one still fails.
TEST(Decompress, DeclaredSizesAreChecked) {
  std::string gz = GzipLib("abc");
  // The last four bytes of a gzip member hold the plain length, little-endian. They now claim
  // 0x7fffffff = 2 147 483 647 bytes for a text of three, so the closing length check fails.
  gz.replace(gz.size() - 4, 4, "\xff\xff\xff\x7f");
  EXPECT_FALSE(UnGZip(gz, 1 << 20).ok());
  const std::string text(100000, 'q');
  EXPECT_EQ(UnZstdZip(ZstdLib(text)).value_or(""), text);
  EXPECT_EQ(UnGZip(GzipLib(text)).value_or(""), text);
}

// The declared length of a snappy block is refused before anything is
// allocated; a corrupt block leaves nothing behind.
TEST(Snappy, BoundCorruptionAndReuse) {
  const std::string text(100000, 'q');
  std::string block;
  snappy::Compress(text.data(), text.size(), &block);
  std::string out = "old";
  ASSERT_TRUE(UnSnappy(block, &out).ok());
  EXPECT_EQ(out, text);
  // One byte under the declared 100 000 is enough to refuse the block. The output still holds the
  // text from the call before, so the next check shows that a refusal clears it.
  EXPECT_TRUE(IsBodyTooLarge(UnSnappy(block, &out, text.size() - 1)));
  EXPECT_TRUE(out.empty());
  // A header declaring 256 MiB followed by nothing.
  EXPECT_TRUE(IsBodyTooLarge(UnSnappy(std::string("\x80\x80\x80\x80\x01", 5), &out, 1 << 20)));
  struct {
    const char* name;
    std::string block;
  } bad[] = {
      {"empty", ""},
      {"unfinished length", "\xff"},
      {"truncated", block.substr(0, block.size() / 2)},
      {"length lies", "\x05\x00a"},
  };
  for (const auto& c : bad) {
    // Refilled for each case, so that an empty string afterwards proves the call cleared it.
    out = "x";
    absl::Status s = UnSnappy(c.block, &out);
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_FALSE(IsBodyTooLarge(s)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

// Lengths a small body declares are never allocated: a snappy header past
// what its bytes can expand to is corrupt input, a gzip trailer claiming
// 4 GiB sizes nothing.
TEST(Decompress, DeclaredLengthsOfSmallBodiesAllocateNothing) {
  std::string out;
  // 524 287 999 bytes declared by a six-byte block, under the 500 MiB bound.
  const std::string snappy_lie("\xff\xff\xff\xf9\x01\x00", 6);
  // The bound is 524 288 000, one more than the declared length, so the size limit cannot refuse
  // this block. Only the comparison with what six bytes can expand to does, and that is why the
  // error must not be the too-large one.
  absl::Status s = UnSnappy(snappy_lie, &out, size_t{500} << 20);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(IsBodyTooLarge(s)) << s;
  EXPECT_LE(out.capacity(), size_t{1} << 20);

  std::string gz = GzipLib("abc");
  gz.replace(gz.size() - 4, 4, "\xff\xff\xff\xff");
  BudgetHold hold;
  auto r = UnGZip(gz, size_t{500} << 20, &hold);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(IsBodyTooLarge(r.status())) << r.status();
  // The hold records what was taken from the budget, so it shows how much the decoder set aside
  // even though the call returned no data. A first allocation sized by the trailer would have gone
  // far past 64 KiB.
  EXPECT_LE(hold.bytes(), 64 << 10);
}

// Every growth of a plain body is taken from the body budget; a body that
// does not fit fails with the budget's error, and its hold is given back.
TEST(Decompress, PlainBodiesTakeTheBudget) {
  const std::string text(4 << 20, 'b');
  const std::string gz = GzipLib(text);
  std::string block;
  snappy::Compress(text.data(), text.size(), &block);
  // A budget of 1 MiB cannot cover the 4 MiB text, while max_out at 64 MiB leaves the size bound
  // out of play.
  SetBodyBudget(1 << 20);
  {
    // Both holds live in this inner scope, so they are destroyed before the held total is read
    // below.
    BudgetHold hold;
    EXPECT_TRUE(IsBudgetExhausted(UnGZip(gz, 64 << 20, &hold).status()));
    BudgetHold other;
    std::string out;
    EXPECT_TRUE(IsBudgetExhausted(UnSnappy(block, &out, 64 << 20, &other)));
  }
  EXPECT_EQ(BodyBudgetHeld(), 0);
  // Zero brings back the default budget. The setting outlives this test, so leaving 1 MiB in place
  // would affect whatever runs next.
  SetBodyBudget(0);
  EXPECT_EQ(BodyBudget(), DefaultBodyBudget());
  BudgetHold hold;
  EXPECT_EQ(UnGZip(gz, 64 << 20, &hold).value_or(""), text);
  EXPECT_GE(hold.bytes(), static_cast<int64_t>(text.size()));
  EXPECT_LE(DefaultBodyBudget(), int64_t{1} << 30);
}

TEST(Decompress, ConcurrentCallersShareThePools) {
  std::vector<std::thread> threads;
  // Each thread counts in its own slot, so no lock is needed; the slots are read after all threads
  // have joined.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      // The text differs by thread in both prefix and filler letter, so output mixed up between
      // two callers shows as a mismatch.
      const std::string text = "thread " + std::to_string(t) + std::string(3000, 'a' + t);
      const std::string gz = GzipLib(text), raw = RawLib(text), zs = ZstdLib(text);
      for (int i = 0; i < 200; ++i) {
        if (UnGZip(gz).value_or("") != text) ++failures[t];
        if (UnDeflateZip(raw).value_or("") != text) ++failures[t];
        if (UnZstdZip(zs).value_or("") != text) ++failures[t];
        // Raw deflate has no gzip header and must fail. Mixing failures into the loop keeps
        // sending states back to the pool after an error while other threads are taking them.
        if (UnGZip(raw).ok()) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(ByteBuffer, PooledBufferComesBackEmpty) {
  auto b = base::GetBuffer();
  b->Write("request body");
  EXPECT_EQ(b->Skip(8), 8u);
  EXPECT_EQ(b->Unread(), "body");
  // Skip returns how many bytes it really passed: of the 12 written, 8 are gone, so asking for 100
  // gives 4.
  EXPECT_EQ(b->Skip(100), 4u);
  // The address and capacity are noted before ownership moves to the pool; the pointer is later
  // compared and never followed.
  const base::ByteBuffer* pooled = b.get();
  const size_t cap = b->Cap();
  base::PutBuffer(std::move(b));
  auto again = base::GetBuffer();
  // Getting the same object back is what gives the checks below their meaning: a fresh buffer
  // would be empty anyway.
  ASSERT_EQ(again.get(), pooled);
  EXPECT_EQ(again->Len(), 0u);
  EXPECT_EQ(again->Unread(), "");
  EXPECT_EQ(again->Cap(), cap);
  base::PutBuffer(nullptr);  // ignored
}

// A buffer grown past the pool's bound goes back to the allocator.
TEST(ByteBuffer, LargeBuffersAreNotPooled) {
  auto b = base::GetBuffer();
  // One byte past the limit is the smallest size that must not be pooled.
  b->Bytes().resize(base::kMaxPooledBufferBytes + 1);
  base::PutBuffer(std::move(b));
  auto again = base::GetBuffer();
  EXPECT_LE(again->Cap(), base::kMaxPooledBufferBytes);
}

}  // namespace
}  // namespace qv::web
