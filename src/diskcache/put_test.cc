/*
 * Tests the write side of the cache against real files in a temporary directory, mostly by
 * comparing whole files byte for byte. Records go in through Put or StreamPut, Rotate closes the
 * write file "data" under a numbered name, and Drain reads back what survived. Failures are
 * provoked for real, with a blocked rename, a file size limit and broken readers, and the tests
 * then check that earlier records are intact and later puts still work.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
using ::testing::HasSubstr;
using testing::kMarker;
using testing::MustOpen;
using testing::ReadBytes;
using testing::Record;
using testing::TempDir;
using testing::WriteBytes;

TEST(PutTest, FileLayoutIsByteExact) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path()), WithBatchSize(1 << 20)});
  ASSERT_TRUE(c->Put("hello").ok());
  ASSERT_TRUE(c->Put("").ok());
  // Each record is a 4-byte length, lowest byte first, then the payload, so an empty record is
  // four zero bytes: 4 + 5 + 4 = 13.
  EXPECT_EQ(ReadBytes(dir / "data"), std::string("\x05\x00\x00\x00hello\x00\x00\x00\x00", 13));
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_EQ(ReadBytes(dir / "data.00000000000000000000000000000000"),
            std::string("\x05\x00\x00\x00hello\x00\x00\x00\x00\xEF\xBE\xAD\xDE", 17));
  EXPECT_EQ(ReadBytes(dir / "data"), "");
  EXPECT_EQ(c->Size(), 17);
  // One observation per rotated file that holds more than its marker, not one per put.
  EXPECT_EQ(c->Stats().put_bytes.count, 1);
  // 300 needs a second length byte: it is stored as 2C 01 00 00.
  ASSERT_TRUE(c->Put(std::string(300, 'z')).ok());
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_EQ(ReadBytes(dir / DataName(1)), Record(std::string(300, 'z')) + kMarker);
  EXPECT_EQ(c->Stats().rotate_total, 2);
  EXPECT_EQ(c->Stats().datafiles, 2);
  EXPECT_EQ(c->Stats().put_latency.count, 3);
}

// Rotating an empty write file leaves just the 4-byte marker. Only files above 4 bytes add to the
// size, yet the file is listed, so a reader passes through it and removes it.
TEST(PutTest, MarkerOnlyFileIsListedButNotCounted) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path())});
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_EQ(ReadBytes(dir / DataName(0)), kMarker);
  EXPECT_EQ(c->RawSize(), 0);
  EXPECT_EQ(c->Stats().datafiles, 1);
  EXPECT_TRUE(IsNoData(testing::Next(*c).status()));
  EXPECT_FALSE(Exists(dir / DataName(0)));
}

TEST(PutTest, BatchSizeRotatesInTheSameCall) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path()), WithBatchSize(10)});
  // 6 bytes and the 4-byte length reach the batch size of 10 exactly, which is enough to rotate.
  // The next two records take 5 bytes each, so the second of them rotates.
  ASSERT_TRUE(c->Put("123456").ok());
  EXPECT_EQ(ReadBytes(dir / DataName(0)), Record("123456") + kMarker);
  ASSERT_TRUE(c->Put("1").ok());
  ASSERT_TRUE(c->Put("2").ok());
  EXPECT_EQ(ReadBytes(dir / DataName(1)), Record("1") + Record("2") + kMarker);
  EXPECT_THAT(Drain(*c), ElementsAre("123456", "1", "2"));
}

// Fills a cache of capacity 100 with a 90-byte data file.
std::unique_ptr<DiskCache> NinetyOfHundred(const TempDir& dir, std::vector<CacheOption> extra) {
  // 82 bytes of payload, 4 of length and 4 of marker make 90. The file is there before the cache
  // opens, so it counts towards the capacity from the start.
  WriteBytes(dir / DataName(0), Record(std::string(82, 'o')) + kMarker);
  std::vector<CacheOption> opts = {WithPath(dir.path()), WithCapacity(100)};
  opts.insert(opts.end(), extra.begin(), extra.end());
  return MustOpen(opts);
}

// 90 + 20 is over 100, so each put meets a full cache. The policies are tried in a fixed order:
// no-drop, then FILO drop, then dropping the oldest file.
TEST(PutTest, FullCachePolicies) {
  const std::string twenty(20, 't');
  {
    TempDir dir;
    // With both options set no-drop wins, so the refused record is not counted as dropped.
    auto c = NinetyOfHundred(dir, {WithNoDrop(true), WithFILODrop(true)});
    EXPECT_TRUE(c->IsFull(twenty));
    absl::Status s = c->Put(twenty);
    EXPECT_TRUE(IsCacheFull(s));
    EXPECT_THAT(std::string(s.message()), HasSubstr("data_size=20: no_drop_enabled: cache full"));
    EXPECT_EQ(ReadBytes(dir / "data"), "");
    EXPECT_EQ(c->Stats().dropped_exceed_max_capacity.count, 0);
  }
  {
    TempDir dir;
    auto c = NinetyOfHundred(dir, {WithFILODrop(true)});
    absl::Status s = c->Put(twenty);
    EXPECT_TRUE(IsCacheFull(s));
    EXPECT_THAT(std::string(s.message()), HasSubstr("data_size=20: filo_drop_policy: cache full"));
    EXPECT_EQ(ReadBytes(dir / "data"), "");
    EXPECT_TRUE(Exists(dir / DataName(0)));
    EXPECT_EQ(c->Stats().dropped_exceed_max_capacity.count, 1);
    // FILO drop sacrifices the new record, so its own 20 bytes are what the statistic receives.
    EXPECT_EQ(c->Stats().dropped_exceed_max_capacity.sum, 20);
  }
  {
    TempDir dir;
    auto c = NinetyOfHundred(dir, {});
    ASSERT_TRUE(c->Put(twenty).ok());
    EXPECT_FALSE(Exists(dir / DataName(0)));
    EXPECT_EQ(ReadBytes(dir / "data"), Record(twenty));
    // The new record sits in "data", and bytes are added to the size only at rotation.
    EXPECT_EQ(c->RawSize(), 0);
    EXPECT_EQ(c->Stats().dropped_exceed_max_capacity.sum, 90);
    EXPECT_EQ(c->Stats().datafiles, 0);
  }
}

// 50 bytes exceed the capacity of 10, but dropping from an empty list succeeds without freeing
// anything, so the put goes ahead.
TEST(PutTest, DefaultPolicyWithoutDataFilesWritesAnyway) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path()), WithCapacity(10)});
  ASSERT_TRUE(c->Put(std::string(50, 'b')).ok());
  EXPECT_EQ(ReadBytes(dir / "data"), Record(std::string(50, 'b')));
}

TEST(PutTest, TooLargeData) {
  TempDir dir;
  // The limit applies to the payload alone: 4 bytes pass although the record takes 8 on disk.
  auto c = MustOpen({WithPath(dir.path()), WithMaxDataSize(4)});
  absl::Status s = c->Put("12345");
  EXPECT_TRUE(Is(s, ErrTooLargeData()));
  EXPECT_THAT(std::string(s.message()), HasSubstr("data_size=5: max_size=4, actual_size=5"));
  EXPECT_TRUE(c->Put("1234").ok());
}

// The next number comes from the name of the newest listed file, which must split at its dots into
// exactly two parts, the second a number. "x" has one part and "a.b.c" three; "x.y" has two but no
// number.
TEST(PutTest, RotationNeedsNumberedNewestFile) {
  struct Case {
    const char* newest;
    absl::Status want;
    const char* detail;
  };
  std::vector<Case> cases = {
      {"x", ErrInvalidDataFileName(), "invalid_filename_format: "},
      {"x.y", ErrInvalidDataFileNameSuffix(),
       "failed_to_parse_sequence_from_filename: y, error: strconv.ParseInt: parsing \"y\": "
       "invalid syntax"},
      {"a.b.c", ErrInvalidDataFileName(), "invalid_filename_format: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.newest);
    TempDir dir;
    WriteBytes(dir / tc.newest, kMarker);
    auto c = MustOpen({WithPath(dir.path())});
    ASSERT_TRUE(c->Put("r").ok());
    absl::Status s = c->Rotate();
    EXPECT_TRUE(Is(s, tc.want)) << s;
    EXPECT_THAT(std::string(s.message()), HasSubstr(tc.detail));
    // Nothing was appended: the record stays readable once rotation works.
    EXPECT_EQ(ReadBytes(dir / "data"), Record("r"));
  }
}

// The number continues from the newest name, not from how many files there are: one file numbered
// 41 leads to 42.
TEST(PutTest, NextSequenceFollowsNewestFile) {
  TempDir dir;
  WriteBytes(dir / DataName(41), kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  ASSERT_TRUE(c->Put("r").ok());
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_EQ(ReadBytes(dir / DataName(42)), Record("r") + kMarker);
}

TEST(PutTest, FailedRenameIsRetriedAndHidesNoRecord) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path()), WithBatchSize(1 << 20)});
  ASSERT_TRUE(c->Put("one").ok());
  // A directory where the new data file must go makes the rename fail.
  std::filesystem::create_directories(dir / DataName(0) + "/blocker");
  absl::Status s = c->Rotate();
  EXPECT_THAT(std::string(s.message()), HasSubstr("failed_to_rename_file_during_rotate"));
  // Failed attempts count too, once the rotation has got as far as taking the read lock.
  EXPECT_EQ(c->Stats().rotate_total, 1);
  // The next put reopens "data", cutting off the marker of the failed rotation.
  ASSERT_TRUE(c->Put("two").ok());
  EXPECT_EQ(ReadBytes(dir / "data"), Record("one") + Record("two"));
  std::filesystem::remove_all(dir / DataName(0));
  // The failed rotation listed no new file, so this one picks number 0 again, which is now free.
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_THAT(Drain(*c), ElementsAre("one", "two"));
}

// Caps the size of files this process may write, so that writes fail part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The default action of SIGXFSZ ends the process; when it is ignored, the write returns an
    // error instead.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again.
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  // The limit goes back before the handler, so no write can meet the lowered limit with the
  // default action in place.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

TEST(PutTest, FailedWritesLeaveNoTornRecord) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path())});
  ASSERT_TRUE(c->Put("first").ok());
  const std::string before = ReadBytes(dir / "data");
  {
    // "first" takes 9 bytes, so the limit is 19: the new header fits with 6 of the 20 payload
    // bytes. Put names the failed half by file size, and 19 is at least 9 + 4.
    FileSizeLimit limit(before.size() + 10);
    absl::Status s = c->Put(std::string(20, 'x'));
    EXPECT_THAT(std::string(s.message()), HasSubstr("failed_to_write_data"));
    EXPECT_EQ(ReadBytes(dir / "data"), before);
  }
  {
    // No byte fits, so the size stays below 13 and the header is blamed. The marker fails
    // likewise; only a full disk lets a rotation go on without it.
    FileSizeLimit limit(before.size());
    absl::Status s = c->Put("y");
    EXPECT_THAT(std::string(s.message()), HasSubstr("failed_to_write_header"));
    s = c->Rotate();
    EXPECT_THAT(std::string(s.message()), HasSubstr("failed_to_write_eof_marker_during_rotate"));
    EXPECT_EQ(ReadBytes(dir / "data"), before);
  }
  ASSERT_TRUE(c->Put("second").ok());
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_THAT(Drain(*c), ElementsAre("first", "second"));
}

TEST(StreamPutTest, CopiesExactlySizeBytes) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path())});
  std::string src = "0123456789abcdef";
  size_t at = 0;
  StreamReader reader = [&](std::span<char> buf) -> absl::StatusOr<size_t> {
    // At most 3 bytes a call, so the 10 bytes arrive as 3, 3, 3 and 1; the last request asks for 1
    // byte and the rest of the source stays unread.
    size_t n = std::min<size_t>({buf.size(), 3, src.size() - at});
    std::copy_n(src.data() + at, n, buf.data());
    at += n;
    return n;
  };
  ASSERT_TRUE(c->StreamPut(reader, 10).ok());
  EXPECT_EQ(ReadBytes(dir / "data"), Record("0123456789"));
  EXPECT_EQ(c->Stats().put_latency.count, 1);
}

TEST(StreamPutTest, FailuresLeaveTheWriteFileAsItWas) {
  TempDir dir;
  auto c = MustOpen({WithPath(dir.path())});
  ASSERT_TRUE(c->Put("keep").ok());
  const std::string before = ReadBytes(dir / "data");

  // The size is checked before the reader is touched, so a null reader does no harm here.
  absl::Status s = c->StreamPut(nullptr, 0);
  EXPECT_TRUE(Is(s, ErrInvalidStreamSize()));
  EXPECT_THAT(std::string(s.message()), HasSubstr("invalid_size=0"));

  int calls = 0;
  StreamReader breaks = [&](std::span<char> buf) -> absl::StatusOr<size_t> {
    // The first call delivers 3 bytes, so the header and a partial payload are already in the file
    // when the second call fails and must be cut off again.
    if (calls++ > 0) return absl::DataLossError("broken pipe");
    std::fill_n(buf.data(), 3, 'x');
    return size_t{3};
  };
  s = c->StreamPut(breaks, 10);
  EXPECT_THAT(std::string(s.message()),
              HasSubstr("failed_to_copy_stream_data: expected=10, copied=3: broken pipe"));
  EXPECT_EQ(ReadBytes(dir / "data"), before);

  // Zero bytes mean the end of the stream, which is a failure while fewer than size bytes have
  // been copied.
  StreamReader ends = [](std::span<char> buf) -> absl::StatusOr<size_t> { return size_t{0}; };
  s = c->StreamPut(ends, 10);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(ReadBytes(dir / "data"), before);
  // The last error is set on this path only when cutting the file back fails too.
  EXPECT_TRUE(c->LastErr().ok());

  ASSERT_TRUE(c->Put("after").ok());
  ASSERT_TRUE(c->Rotate().ok());
  EXPECT_THAT(Drain(*c), ElementsAre("keep", "after"));
}

TEST(StreamPutTest, CapacityAndSizeLimits) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record(std::string(82, 'o')) + kMarker);
  auto c = MustOpen({WithPath(dir.path()), WithCapacity(100), WithMaxDataSize(5)});
  StreamReader never = [](std::span<char>) -> absl::StatusOr<size_t> { return size_t{0}; };
  // 20 breaks both limits, and the capacity is checked first. A size of 6 fits, as 90 + 6 is
  // within 100, and so reaches the limit of 5.
  absl::Status s = c->StreamPut(never, 20);
  EXPECT_TRUE(IsCacheFull(s));
  EXPECT_THAT(std::string(s.message()),
              HasSubstr("capacity_exceeded: current=90, new=20, max=100"));
  s = c->StreamPut(never, 6);
  EXPECT_TRUE(Is(s, ErrTooLargeData()));
  EXPECT_THAT(std::string(s.message()), HasSubstr("size_exceeded: max=5, actual=6"));
  // Unlike Put under the default policy, StreamPut refuses when the cache is full and drops no
  // file to make room.
  EXPECT_TRUE(Exists(dir / DataName(0)));
}

}  // namespace
}  // namespace qv::diskcache
