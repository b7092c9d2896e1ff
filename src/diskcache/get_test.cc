/*
 * Exercises reading from the cache: waking up a sleeping write file, moving between files, failed
 * callbacks, damaged or vanished files, and resuming from ".pos" after a restart. Some tests lay
 * out data files by hand with WriteBytes, Record and kMarker before the cache is opened, so that
 * opening finds them. Others go through Put and then need Rotate or an advanced FakeClock before
 * the records can be read. Next takes one record and Drain takes what is left. The byte counts
 * follow from the layout: a 4-byte length before each payload and a 4-byte end marker, so
 * Record("one") is 7 bytes.
 */
#include <filesystem>

#include "diskcache/disk_cache.h"
#include "diskcache/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::diskcache {
namespace {

using testing::DataName;
using testing::Drain;
using ::testing::ElementsAre;
using testing::Exists;
using testing::FakeClock;
using ::testing::HasSubstr;
using testing::kMarker;
using testing::MustOpen;
using testing::Next;
using testing::ReadBytes;
using testing::Record;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteBytes;

// With nothing to read, neither the buffer callback nor the record callback runs, yet the call
// still adds a sample to get_latency.
TEST(GetTest, EmptyCacheIsNoData) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path())});
  bool called = false;
  absl::Status s = c->BufCallbackGet(
      [&] {
        called = true;
        return std::span<char>();
      },
      [&](std::string_view) {
        called = true;
        return absl::OkStatus();
      });
  EXPECT_EQ(s, ErrNoData());
  EXPECT_FALSE(called);
  EXPECT_EQ(c->Stats().get_latency.count, 1);
}

// Unrotated records become readable once the write file has been idle for more than 3 s. The limit
// is strict: at 3.000 s there is still no data, at 3.001 s there is.
TEST(GetTest, IdleWriteFileWakesUp) {
  TempDir dir;
  FakeClock clock;
  auto c = MustOpen({WithPath(dir.path()), clock.Option()});
  ASSERT_TRUE(c->Put("a").ok());
  ASSERT_TRUE(c->Put("b").ok());
  EXPECT_TRUE(IsNoData(Next(*c).status()));
  clock.Advance(absl::Seconds(3));
  EXPECT_TRUE(IsNoData(Next(*c).status()));  // idle for exactly the wake-up time: not yet
  EXPECT_EQ(c->Stats().wakeup_total, 0);
  clock.Advance(absl::Milliseconds(1));
  EXPECT_EQ(*Next(*c), "a");
  EXPECT_EQ(c->Stats().wakeup_total, 1);
  // The second record needs no further wake-up, because the first one made the whole file
  // readable.
  EXPECT_EQ(*Next(*c), "b");
  EXPECT_TRUE(IsNoData(Next(*c).status()));
}

// A write file that never goes idle is read once its oldest record is older
// than the wake-up time, so a steady stream is not held back.
TEST(GetTest, BusyWriteFileIsReadOnceItsOldestRecordIsOld) {
  TempDir dir;
  FakeClock clock;
  auto c = MustOpen({WithPath(dir.path()), clock.Option()});
  // In each round "a" is 2 s old at the first read and 4 s old at the second, past the 3 s limit,
  // although "c" was put just before. The rounds repeat to show that the age starts afresh with
  // the next write file, giving one wake-up per round.
  for (int round = 0; round < 3; ++round) {
    const std::string tag = std::to_string(round);
    ASSERT_TRUE(c->Put("a" + tag).ok());
    clock.Advance(absl::Seconds(2));
    ASSERT_TRUE(c->Put("b" + tag).ok());
    EXPECT_TRUE(IsNoData(Next(*c).status())) << "the oldest record is 2 s old";
    clock.Advance(absl::Seconds(2));
    ASSERT_TRUE(c->Put("c" + tag).ok());
    EXPECT_EQ(*Next(*c), "a" + tag);
    EXPECT_EQ(*Next(*c), "b" + tag);
    EXPECT_EQ(*Next(*c), "c" + tag);
    EXPECT_TRUE(IsNoData(Next(*c).status()));
  }
  EXPECT_EQ(c->Stats().wakeup_total, 3);
}

TEST(GetTest, EndMarkerMovesToNextFileInOneCall) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("first") + kMarker);
  WriteBytes(dir / DataName(1), Record("second") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  EXPECT_EQ(*Next(*c), "first");
  EXPECT_EQ(*Next(*c), "second");
  // The first file is deleted by the read that moves past its marker, not by the read of its last
  // record. That leaves the second file on disk, 4 + 6 + 4 = 14 bytes in RawSize.
  EXPECT_FALSE(Exists(dir / DataName(0)));
  EXPECT_EQ(c->Stats().remove_total, 1);
  EXPECT_EQ(c->Stats().get_bytes.sum, 13);
  EXPECT_EQ(c->RawSize(), 14);
  EXPECT_TRUE(IsNoData(Next(*c).status()));
  EXPECT_EQ(c->Size(), 0);
}

// Get hands the callback's own status back to the caller and seeks back to the start of the
// record, so the next read returns "one" again and nothing is lost.
TEST(GetTest, FailedCallbackOffersTheRecordAgain) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("one") + Record("two") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  absl::Status boom = absl::InternalError("send failed");
  EXPECT_EQ(c->Get([&](std::string_view) { return boom; }), boom);
  EXPECT_EQ(c->Stats().seek_back_total, 1);
  EXPECT_EQ(*Next(*c), "one");
  EXPECT_EQ(*Next(*c), "two");
}

// With the variable on, the failing callback's status is still returned, but there is no seek
// back: "one" is gone and reading goes on at "two".
TEST(GetTest, NoFallbackOnErrorConsumesTheRecord) {
  TempDir dir;
  ScopedEnv env("ENV_DISKCACHE_NO_FALLBACK_ON_ERROR", "on");
  WriteBytes(dir / DataName(0), Record("one") + Record("two") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  absl::Status boom = absl::InternalError("send failed");
  EXPECT_EQ(c->Get([&](std::string_view) { return boom; }), boom);
  EXPECT_EQ(*Next(*c), "two");
  EXPECT_EQ(c->Stats().seek_back_total, 0);
}

// A record larger than the buffer is dropped, not kept for a retry with a bigger one. Otherwise a
// caller with a fixed buffer would meet the same record forever. The drop is counted by payload,
// 20 bytes without the header.
TEST(GetTest, TooSmallBufferSkipsTheRecord) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record(std::string(20, 'l')) + Record("next") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  char small[10];
  // The callback may be null, here and for a read that succeeds.
  absl::Status s = c->BufGet(small, nullptr);
  EXPECT_TRUE(Is(s, ErrTooSmallReadBuffer()));
  EXPECT_THAT(std::string(s.message()), HasSubstr("buffer_too_small: required=20, provided=10"));
  EXPECT_EQ(c->Stats().dropped_too_small_read_buffer.sum, 20);
  std::string got;
  // The same 10-byte buffer works again at once, which shows that the skip ended exactly on the
  // next header.
  ASSERT_TRUE(c->BufGet(small, [&](std::string_view r) {
                 got = r;
                 return absl::OkStatus();
               }).ok());
  EXPECT_EQ(got, "next");
}

// Damage costs only the rest of its file: records before it are still delivered, and reading goes
// on in the next file. The counter takes the size of the whole file, including records already
// delivered, so the first case adds 6 + 2 = 8 bytes although "ok" was read.
TEST(GetTest, DamagedFilesAreSkippedAndCounted) {
  struct Case {
    const char* name;
    std::string damaged;
    std::vector<std::string> want;
  };
  // The explicit lengths keep the zero byte in the first string. In the second, the literal is
  // split before "abc" because those letters are hex digits and would otherwise be taken into the
  // \x7f escape.
  std::vector<Case> cases = {
      {"ends two bytes into a header", Record("ok") + std::string("\x01\x00", 2), {"ok", "next"}},
      {"length beyond the bytes left",
       Record("ok") + std::string("\xff\xff\xff\x7f"
                                  "abc",
                                  7),
       {"ok", "next"}},
      {"length of four gigabytes", std::string("\xfe\xff\xff\xff", 4) + "xyz", {"next"}},
      {"no end marker", Record("ok"), {"ok", "next"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    WriteBytes(dir / DataName(0), tc.damaged);
    WriteBytes(dir / DataName(1), Record("next") + kMarker);
    auto c = MustOpen({WithPath(dir.path())});
    EXPECT_EQ(Drain(*c), tc.want);
    EXPECT_FALSE(Exists(dir / DataName(0)));
    EXPECT_EQ(c->Stats().dropped_bad_data_file.count, 1);
    EXPECT_EQ(c->Stats().dropped_bad_data_file.sum, static_cast<double>(tc.damaged.size()));
  }
}

// An empty record is a record and not the end of the data, so the read succeeds with an empty view
// and the one after it is still reached.
TEST(GetTest, ZeroLengthRecordIsDeliveredEmpty) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path())});
  ASSERT_TRUE(c->Put("").ok());
  ASSERT_TRUE(c->Put("after").ok());
  // Rotating makes the records readable at once, without waiting for the write file to go idle.
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_THAT(Drain(*c), ElementsAre("", "after"));
}

TEST(GetTest, CallerBuffers) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("abc") + Record("de") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  std::vector<char> pool(8, '#');
  int asked = 0;
  std::string got;
  auto bfn = [&] {
    ++asked;
    return std::span<char>(pool);
  };
  auto fn = [&](std::string_view r) {
    got = r;
    // The view points into the caller's buffer itself, so a record stays valid only until that
    // buffer is used again. Its length is that of the record, not the 8 bytes of the pool.
    EXPECT_EQ(r.data(), pool.data());
    return absl::OkStatus();
  };
  ASSERT_TRUE(c->BufCallbackGet(bfn, fn).ok());
  EXPECT_EQ(got, "abc");
  ASSERT_TRUE(c->BufGet(pool, fn).ok());
  EXPECT_EQ(got, "de");
  EXPECT_EQ(c->BufCallbackGet(bfn, fn), ErrNoData());
  // The buffer callback ran for the first read alone: BufGet was given its buffer directly, and
  // the last call found no record to ask for.
  EXPECT_EQ(asked, 1);
}

// Making room can drop the file that is half read. Its unread "b" record is lost, and the reader
// has to carry on with the next file instead of the one it had open.
TEST(GetTest, DroppingTheFileBeingRead) {
  TempDir dir;
  WriteBytes(dir / DataName(0),
             Record(std::string(40, 'a')) + Record(std::string(40, 'b')) + kMarker);
  WriteBytes(dir / DataName(1), Record(std::string(40, 'c')) + kMarker);
  auto c = MustOpen({WithPath(dir.path()), WithCapacity(200)});
  EXPECT_EQ(*Next(*c), std::string(40, 'a'));
  ASSERT_TRUE(c->Put(std::string(100, 'n')).ok());  // 136 + 100 > 200: drops the read file
  EXPECT_FALSE(Exists(dir / DataName(0)));
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_THAT(Drain(*c), ElementsAre(std::string(40, 'c'), std::string(100, 'n')));
  // The whole file counts as dropped, including the record already read: 2 * (4 + 40) + 4 = 92.
  EXPECT_EQ(c->Stats().dropped_exceed_max_capacity.sum, 92);
}

// An open error other than a missing file may pass, so the file keeps its place at the head and
// the reader does not jump ahead to "later", which would break the order.
TEST(GetTest, FileThatFailsToOpenIsRetriedNotDeleted) {
  TempDir dir;
  // A link to itself cannot be opened (ELOOP), like a file hit by EMFILE or EIO.
  std::filesystem::create_symlink(DataName(0), dir / DataName(0));
  WriteBytes(dir / DataName(1), Record("later") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  // The second round shows that the first failure did not take the file off the list.
  for (int i = 0; i < 2; ++i) {
    absl::Status s = Next(*c).status();
    EXPECT_THAT(std::string(s.message()), HasSubstr("failed_to_open_next_read_file"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / DataName(0)));
  }
  std::filesystem::remove(dir / DataName(0));
  WriteBytes(dir / DataName(0), Record("kept") + kMarker);
  EXPECT_THAT(Drain(*c), ElementsAre("kept", "later"));
}

// A missing file, unlike one that fails to open, can't come back, so it is skipped without an
// error and its bytes leave RawSize too.
TEST(GetTest, FileRemovedBehindTheCacheIsPassedOver) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("gone") + kMarker);
  WriteBytes(dir / DataName(1), Record("here") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  std::filesystem::remove(dir / DataName(0));
  EXPECT_THAT(Drain(*c), ElementsAre("here"));
  EXPECT_EQ(c->RawSize(), 0);
}

// The position isn't written on every read. The clock stands still here, so the last write during
// the 150 reads comes from the number of reads and lies after r100. The restart therefore gives
// r101 to r150 a second time: records may repeat but none is lost.
TEST(PositionTest, RestartResumesAtLastDump) {
  TempDir dir;
  FakeClock clock;
  {
    auto c = MustOpen({WithPath(dir.path()), clock.Option()});
    for (int i = 1; i <= 200; ++i) ASSERT_TRUE(c->Put(absl::StrCat("r", i)).ok());
    ASSERT_TRUE(c->Rotate().ok());
    for (int i = 1; i <= 150; ++i) ASSERT_EQ(*Next(*c), absl::StrCat("r", i));
    EXPECT_GE(c->Stats().pos_updated_get, 2);
    EXPECT_EQ(c->Stats().pos_updated_switch, 1);
  }
  auto c = MustOpen({WithPath(dir.path()), clock.Option()});
  std::vector<std::string> rest = Drain(*c);
  ASSERT_EQ(rest.size(), 100u);
  EXPECT_EQ(rest.front(), "r101");
  EXPECT_EQ(rest.back(), "r200");
}

// The saved offset has to count the empty record and the skipped payload as well. After "x" it is
// 4 + 104 + 5 = 113, the start of "y"; leaving out either would make the restart read a header
// from the wrong place.
TEST(PositionTest, RestartAfterEmptyAndSkippedRecordsLandsOnARecord) {
  TempDir dir;
  FakeClock clock;
  {
    auto c = MustOpen({WithPath(dir.path()), clock.Option()});
    ASSERT_TRUE(c->Put("").ok());
    ASSERT_TRUE(c->Put(std::string(100, 'L')).ok());
    ASSERT_TRUE(c->Put("x").ok());
    ASSERT_TRUE(c->Put("y").ok());
    ASSERT_TRUE(c->Rotate().ok());
    char small[10];
    EXPECT_TRUE(c->BufGet(small, nullptr).ok());  // the empty record
    EXPECT_TRUE(Is(c->BufGet(small, nullptr), ErrTooSmallReadBuffer()));
    clock.Advance(absl::Seconds(1));
    EXPECT_TRUE(c->BufGet(small, nullptr).ok());  // "x", dumped by the interval rule
  }
  auto c = MustOpen({WithPath(dir.path())});
  EXPECT_THAT(Drain(*c), ElementsAre("y"));
}

// A position that can't be used must not stop the open or lose data: reading starts at the first
// record.
TEST(PositionTest, StalePositionFiles) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> pos;
    std::string want_pos;
  };
  // Builds the bytes of a position file in the cache's own encoding, so the cases differ in their
  // target and not in their format.
  auto encode = [](int64_t seek, const std::string& name) {
    Pos p;
    p.Set(seek, name);
    return p.MarshalBinary();
  };
  std::vector<Case> cases = {
      {"eight bytes", [&](const TempDir&) { return std::string(8, '\0'); }, std::string(8, '\0')},
      {"missing file", [&](const TempDir& d) { return encode(9, d / DataName(7)); },
       std::string(8, '\xff')},
      {"file outside the cache", [&](const TempDir& d) { return encode(9, d / "../elsewhere"); },
       std::string(8, '\xff')},
      {"offset past the end", [&](const TempDir& d) { return encode(999, d / DataName(0)); },
       std::string(8, '\xff')},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    WriteBytes(dir / DataName(0), Record("one") + Record("two") + kMarker);
    WriteBytes(dir / ".pos", tc.pos(dir));
    auto c = MustOpen({WithPath(dir.path())});
    // Checked before the first read, so the change comes from opening. Unusable positions are
    // overwritten with eight 0xff bytes, while the eight-byte file is left as it was.
    EXPECT_EQ(ReadBytes(dir / ".pos"), tc.want_pos);
    EXPECT_THAT(Drain(*c), ElementsAre("one", "two"));
  }
}

TEST(PositionTest, ValidPositionResumesMidFile) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("one") + Record("two") + kMarker);
  Pos p;
  // 7 is the 4-byte header plus "one", which is where the record "two" begins.
  p.Set(7, dir / DataName(0));
  WriteBytes(dir / ".pos", p.MarshalBinary());
  auto c = MustOpen({WithPath(dir.path())});
  // The file is already chosen when the cache opens, before a record is asked for.
  EXPECT_THAT(c->Pretty(), HasSubstr("cur-read: " + dir / DataName(0)));
  EXPECT_THAT(Drain(*c), ElementsAre("two"));
}

// Without a position file the half-read data file is read from its start after a restart, so "one"
// is delivered twice.
TEST(PositionTest, NoPosStartsOverAfterRestart) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("one") + Record("two") + kMarker);
  {
    auto c = MustOpen({WithPath(dir.path()), WithNoPos(true)});
    EXPECT_EQ(*Next(*c), "one");
  }
  EXPECT_FALSE(Exists(dir / ".pos"));
  auto c = MustOpen({WithPath(dir.path()), WithNoPos(true)});
  EXPECT_THAT(Drain(*c), ElementsAre("one", "two"));
}

}  // namespace
}  // namespace qv::diskcache
