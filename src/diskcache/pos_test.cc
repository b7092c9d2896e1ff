/*
 * Checks the bytes of a stored position, what a reset leaves on disk and when a dump is due. Time
 * is passed in by hand, so the interval is tested to the millisecond without sleeping.
 */
#include "diskcache/pos.h"

#include "diskcache/test_util.h"
#include "gtest/gtest.h"

namespace qv::diskcache {
namespace {

using testing::ReadBytes;
using testing::TempDir;

TEST(PosTest, EncodingIsOffsetThenName) {
  Pos p;
  p.Set(0x0102030405060708, "/c/data.1");
  // 17 is 8 offset bytes, lowest first, plus the 9 characters of the name.
  std::string want("\x08\x07\x06\x05\x04\x03\x02\x01/c/data.1", 17);
  EXPECT_EQ(p.MarshalBinary(), want);
  EXPECT_EQ(p.String(), "/c/data.1:72623859790382856");

  Pos back;
  ASSERT_TRUE(back.UnmarshalBinary(want).ok());
  EXPECT_EQ(back.Seek(), 0x0102030405060708);
  EXPECT_EQ(back.Name(), "/c/data.1");
  EXPECT_FALSE(back.UnmarshalBinary("short").ok());
}

TEST(PosTest, ResetWritesEightFFAndReadsBackAsNoPosition) {
  TempDir dir;
  Pos p;
  p.SetFile(dir.path(), dir / ".pos");
  // A fresh Pos already is the reset position, and Reset would then leave the file empty instead
  // of writing the eight bytes.
  p.Set(14, dir / "data.1");
  ASSERT_TRUE(p.Reset().ok());
  EXPECT_EQ(ReadBytes(dir / ".pos"), std::string(8, '\xff'));
  EXPECT_EQ(p.String(), ":-1");
  auto loaded = PosFromFile(dir.path(), dir / ".pos");
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(absl::IsNotFound(PosFromFile(dir.path(), dir / "none").status()));
}

TEST(PosTest, DumpPolicyCountAndInterval) {
  TempDir dir;
  Pos p;
  p.SetFile(dir.path(), dir / ".pos");
  absl::Time t = absl::FromUnixSeconds(1000);
  int writes = 0;
  auto consume = [&](int64_t seek) {
    p.SetSeek(seek);
    absl::StatusOr<bool> w = p.DumpFile(t);
    EXPECT_TRUE(w.ok());
    writes += *w;
    return *w;
  };
  p.Set(0, dir / "data.1");
  // The first record after opening is written at once.
  EXPECT_TRUE(consume(10));
  writes = 0;
  // The write above was count 1, so the loop ends on count 100 with the clock standing still.
  for (int i = 2; i <= 100; ++i) consume(10 * i);  // within 100 ms: only the 100th
  EXPECT_EQ(writes, 1);
  auto loaded = PosFromFile(dir.path(), dir / ".pos");
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->Seek(), 1000);
  // Counts 101 and 102 are far from 200, so only the interval decides: 99 ms is too short, and
  // exactly 100 ms is enough.
  t += absl::Milliseconds(99);
  EXPECT_FALSE(consume(1010));
  t += absl::Milliseconds(1);
  EXPECT_TRUE(consume(1020));
}

}  // namespace
}  // namespace qv::diskcache
