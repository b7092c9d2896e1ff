/*
 * Tests how a cache directory is opened, locked, repaired and closed, and how options and
 * environment variables are read. Most tests lay out raw files in a temporary directory, open a
 * real cache on it and then look at the files, the statistics or the drained records. Record
 * builds a 4-byte length header plus payload and kMarker the 4-byte end marker, which is where the
 * expected byte counts come from. A cache must be closed or destroyed before the same directory is
 * opened again, unless locking is off.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
using ::testing::EndsWith;
using testing::Exists;
using ::testing::HasSubstr;
using testing::MustOpen;
using testing::ReadBytes;
using testing::Record;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteBytes;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // Keeps the permission bits and drops the file type bits, so the result can be compared with a
  // plain octal mode.
  return st.st_mode & 07777;
}

TEST(OpenTest, MissingDirectoryIsCreatedEmpty) {
  TempDir dir;
  std::string path = dir / "a/b/cache";
  // umask can only be read by setting it, so it is set to 0 and put back at once. The expected
  // modes below are reduced by it, as the kernel does on creation.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The trailing slashes check that the path is cleaned before it is used and reported.
  auto c = MustOpen({WithPath(path + "//")});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Path(), path);
  EXPECT_EQ(ModeOf(path), 0750 & ~mask);
  EXPECT_EQ(ModeOf(path + "/data"), 0640 & ~mask);
  EXPECT_EQ(ReadBytes(path + "/data"), "");
  EXPECT_EQ(c->Size(), 0);
  EXPECT_EQ(c->Stats().datafiles, 0);
  EXPECT_TRUE(Exists(path + "/.lock"));
  EXPECT_THAT(c->OpenLabels(), ElementsAre("false", "false", "false", "false", path));
  EXPECT_GT(c->Stats().open_time, 0);
}

TEST(OpenTest, SecondOpeningInThisProcessIsLockedOut) {
  TempDir dir;
  auto first = MustOpen({WithPath(dir.path())});
  absl::StatusOr<std::unique_ptr<DiskCache>> second = Open({WithPath(dir.path())});
  ASSERT_FALSE(second.ok());
  std::string msg(second.status().message());
  EXPECT_THAT(msg, HasSubstr("failed_to_open_diskcache"));
  EXPECT_THAT(msg, HasSubstr("failed_to_acquire_directory_lock"));
  EXPECT_THAT(msg, HasSubstr(": locked"));
  // The refused opening must not release or delete the holder's lock.
  EXPECT_TRUE(Exists(dir / ".lock"));
  // A further attempt must fail too, which shows that the first refusal left the lock held and not
  // just the file in place.
  EXPECT_FALSE(Open({WithPath(dir.path())}).ok());
  ASSERT_TRUE(first->Close().ok());
  EXPECT_FALSE(Exists(dir / ".lock"));
  // The returned cache is a temporary, so it is destroyed at the end of this statement.
  EXPECT_TRUE(Open({WithPath(dir.path())}).ok());
}

TEST(OpenTest, LockHeldByAnotherProcess) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The -o flag makes flock close its lock descriptor before it runs the command. The sleeping
    // shell therefore does not share the lock, and killing the flock process alone releases it.
    std::string lock = dir / ".lock";
    // flock(1) holds the lock while `sleep` runs; it reports through the pipe.
    ::dup2(ready[1], 3);
    ::execl("/usr/bin/flock", "flock", "-x", "-o", lock.c_str(), "sh", "-c",
            "echo x >&3; exec sleep 30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char b;
  // Blocks until the shell has written its line, which happens only once the lock is held. If the
  // program cannot be started, the pipe closes and read returns 0, which fails here instead of
  // racing.
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  absl::StatusOr<std::unique_ptr<DiskCache>> c = Open({WithPath(dir.path())});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(std::string(c.status().message()), HasSubstr("locked"));
  // The killed process leaves the lock file behind. The opening still succeeds because the flock
  // on the file counts, not its existence.
  EXPECT_TRUE(Open({WithPath(dir.path())}).ok());
}

TEST(OpenTest, NoLockLetsTwoOpeningsShareTheDirectory) {
  TempDir dir;
  auto a = MustOpen({WithPath(dir.path()), WithNoLock(true)});
  auto b = MustOpen({WithPath(dir.path()), WithNoLock(true)});
  EXPECT_NE(b, nullptr);
  // With locking off the file is not even created.
  EXPECT_FALSE(Exists(dir / ".lock"));
}

TEST(OpenTest, EnvNoLockKeepsTheLockOutOfTheWayEntirely) {
  TempDir dir;
  ScopedEnv env("ENV_DISKCACHE_NO_LOCK", "1");
  auto a = MustOpen({WithPath(dir.path())});
  EXPECT_FALSE(Exists(dir / ".lock"));
  // Close must skip the release as well, since nothing was locked; the variable is still set at
  // this point.
  ASSERT_TRUE(a->Close().ok());
  EXPECT_TRUE(Open({WithPath(dir.path())}).ok());
}

TEST(OpenTest, ListsEveryNonDirectoryEntryInByteOrder) {
  TempDir dir;
  // Files are written out of order so that the expected order can only come from sorting.
  WriteBytes(dir / DataName(3), Record("ccc") + testing::kMarker);
  WriteBytes(dir / DataName(1), Record("a") + testing::kMarker);
  WriteBytes(dir / "x", Record("xx"));
  std::filesystem::create_directory(dir / "sub");
  // The name data is reserved in subdirectories too, so this file adds neither to the size nor to
  // the count.
  WriteBytes(dir / "sub/data", "ignored");
  auto c = MustOpen({WithPath(dir.path())});
  // 4 + 3 + 4 for "ccc" with its marker, 4 + 1 + 4 for "a" with its marker and 4 + 2 for "xx"
  // without one, 26 in all.
  EXPECT_EQ(c->Size(), 11 + 9 + 6);
  EXPECT_EQ(c->Stats().datafiles, 3);
  EXPECT_THAT(c->String(), EndsWith(absl::StrFormat("[dataFiles: [%s %s %s]]", dir / DataName(1),
                                                    dir / DataName(3), dir / "x")));
  // The file without a marker is read to its end and then dropped as cut short.
  EXPECT_THAT(Drain(*c), ElementsAre("a", "ccc", "xx"));
  EXPECT_EQ(c->Stats().dropped_bad_data_file.count, 1);
}

TEST(OpenTest, ExistingWriteFileIsKeptAndAppendedTo) {
  TempDir dir;
  // A 4-byte header and 996 bytes of payload.
  std::string old = Record(std::string(996, 'o'));  // 1000 bytes
  WriteBytes(dir / "data", old);
  auto c = MustOpen({WithPath(dir.path()), WithBatchSize(1010)});
  ASSERT_TRUE(c->Put("new").ok());  // 1007 bytes: below the batch size
  EXPECT_EQ(ReadBytes(dir / "data"), old + Record("new"));
  ASSERT_TRUE(c->Put("x").ok());  // 1012: the existing bytes count towards rotation
  // The record that crosses the limit still goes into the old file: 1007 + 5 = 1012 bytes, and
  // then the marker.
  EXPECT_EQ(ReadBytes(dir / DataName(0)), old + Record("new") + Record("x") + testing::kMarker);
}

TEST(OpenTest, TornTailOfWriteFileIsCutOff) {
  struct Case {
    const char* name;
    std::string tail;
  };
  // Each tail follows the complete record "one" of 7 bytes. The first three announce 5 payload
  // bytes or break off inside the header. The lengths are passed explicitly because the strings
  // contain zero bytes, at which a plain literal would end.
  std::vector<Case> cases = {
      {"partial header", std::string("\x05\x00", 2)},
      {"header without payload", std::string("\x05\x00\x00\x00", 4)},
      {"partial payload", std::string("\x05\x00\x00\x00"
                                      "ab",
                                      6)},
      {"marker of an interrupted rotation", testing::kMarker},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    WriteBytes(dir / "data", Record("one") + tc.tail);
    auto c = MustOpen({WithPath(dir.path())});
    EXPECT_EQ(ReadBytes(dir / "data"), Record("one"));
    // Appending after the cut shows that the new record starts on a record boundary; with the tail
    // left in place its header would be misread.
    ASSERT_TRUE(c->Put("two").ok());
    ASSERT_TRUE(c->Rotate().ok());
    EXPECT_THAT(Drain(*c), ElementsAre("one", "two"));
  }
}

TEST(OpenTest, DirectoryNamedDataFails) {
  TempDir dir;
  std::filesystem::create_directory(dir / "data");
  absl::StatusOr<std::unique_ptr<DiskCache>> c = Open({WithPath(dir.path())});
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(std::string(c.status().message()), HasSubstr("data file should not be dir"));
  EXPECT_THAT(std::string(c.status().message()), HasSubstr("failed_to_open_diskcache"));
  // The failed opening let go of its lock.
  EXPECT_FALSE(Exists(dir / ".lock"));
}

TEST(OpenTest, OptionsAndEnvironment) {
  TempDir dir;
  {
    // Each block destroys its cache at the closing brace, which frees the lock for the next one.
    // The null option must be skipped, and the zero capacity and wakeup must leave the defaults
    // alone.
    auto c = MustOpen(
        {WithPath(dir.path()), WithCapacity(0), WithWakeup(absl::ZeroDuration()), nullptr});
    EXPECT_EQ(c->Capacity(), 0);
    EXPECT_EQ(c->MaxBatchSize(), 20 * 1024 * 1024);
    EXPECT_EQ(c->MaxDataSize(), 0);
    EXPECT_THAT(c->String(), HasSubstr("[nosync: false]"));
  }
  {
    // Any non-empty value turns the flag on, even the word false.
    ScopedEnv sync("ENV_DISKCACHE_NO_SYNC", "false");
    // This is 2 to the power of 32, which does not fit in 32 bits, so the default 0 stays.
    ScopedEnv max("ENV_DISKCACHE_MAX_DATA_SIZE", "4294967296");
    ScopedEnv batch("ENV_DISKCACHE_BATCH_SIZE", "-7");
    // Trailing text makes the number invalid, so it is ignored as a whole, as is the capacity of
    // -3 below.
    ScopedEnv cap("ENV_DISKCACHE_CAPACITY", "12x");
    auto c = MustOpen({WithPath(dir.path()), WithCapacity(-3)});
    EXPECT_THAT(c->String(), HasSubstr("[nosync: true]"));
    EXPECT_EQ(c->MaxDataSize(), 0);
    EXPECT_EQ(c->MaxBatchSize(), -7);
    EXPECT_EQ(c->Capacity(), 0);
    EXPECT_EQ(c->Stats().batch_size, -7);
  }
  {
    ScopedEnv max("ENV_DISKCACHE_MAX_DATA_SIZE", "+64");
    ScopedEnv cap("ENV_DISKCACHE_CAPACITY", "1000");
    auto c = MustOpen({WithPath(dir.path())});
    EXPECT_EQ(c->MaxDataSize(), 64);
    EXPECT_EQ(c->Capacity(), 1000);
    EXPECT_EQ(c->Stats().capacity, 1000);
    EXPECT_EQ(c->Stats().max_data, 64);
  }
}

TEST(OptionsTest, EnvPositionDumpSettings) {
  struct Case {
    const char* at;
    const char* interval;
    int64_t want_count;
    absl::Duration want_interval;
  };
  // Zero, negative and malformed values leave the defaults of 100 records and 100 ms. The last
  // interval, "5", is refused because it has no unit, while the valid count beside it still
  // applies.
  std::vector<Case> cases = {
      {"0", "0s", 100, absl::Milliseconds(100)}, {"-5", "-1s", 100, absl::Milliseconds(100)},
      {"7", "1m30s", 7, absl::Seconds(90)},      {"x", "500ms", 100, absl::Milliseconds(500)},
      {"3", "1.5h", 3, absl::Minutes(90)},       {"3", "5", 3, absl::Milliseconds(100)},
  };
  for (const Case& tc : cases) {
    ScopedEnv at("ENV_DISKCACHE_POS_DUMP_AT", tc.at);
    ScopedEnv interval("ENV_DISKCACHE_POS_DUMP_INTERVAL", tc.interval);
    Options o;
    ApplyEnvOverrides(o);
    EXPECT_EQ(o.pos_dump_count, tc.want_count) << tc.at;
    EXPECT_EQ(o.pos_dump_interval, tc.want_interval) << tc.interval;
  }
}

TEST(OptionsTest, CleanPath) {
  // An empty path becomes the current directory, and parent steps are dropped at the root but kept
  // at the front of a relative path.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},       {"/a//b/", "/a/b"},     {"a/./b/../c", "a/c"},
      {"/../x", "/x"}, {"../../a", "../../a"}, {"a/..", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(OptionsTest, ParseInt64) {
  EXPECT_EQ(ParseInt64("+12"), 12);
  // The lowest value has a magnitude one above the highest, so the same digits without the sign
  // must be refused.
  EXPECT_EQ(ParseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseInt64(" 1"), std::nullopt);
  EXPECT_EQ(ParseInt64("+-1"), std::nullopt);
  EXPECT_EQ(ParseInt64(""), std::nullopt);
}

TEST(TextFormTest, StringAndPretty) {
  TempDir dir;
  // Each file holds only a 4-byte marker, so 20 files make the size 80.
  for (int i = 0; i < 20; ++i) WriteBytes(dir / DataName(i), testing::kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  EXPECT_EQ(c->String(),
            absl::StrFormat("%s/[size: 80][fallback: false][nosync: false][nopos: false][nolock: "
                            "false][files: 20][maxDataSize: 0][batchSize: 20971520][capacity: "
                            "0][dataFiles: 20]",
                            dir.path()));
  std::string pretty = c->Pretty();
  EXPECT_THAT(pretty, HasSubstr("path: " + dir.path() +
                                "\nsize: 80\nmax-data-size: 0\ncapacity: "
                                "0\ndata-files(20):\n\t" +
                                dir / DataName(0) + "\n"));
  // Indexes 0 to 10 are listed, which leaves 9. The final line says that nothing is being read
  // yet.
  EXPECT_THAT(pretty, HasSubstr("\t" + dir / DataName(10) + "\nomitted 9 files...\nno-Get()"));
  EXPECT_THAT(pretty, ::testing::Not(HasSubstr(DataName(11))));
}

TEST(CloseTest, LeavesFilesAndReleasesLock) {
  TempDir dir;
  testing::FakeClock clock;
  auto c = MustOpen({WithPath(dir.path()), clock.Option()});
  ASSERT_TRUE(c->Put("a").ok());
  ASSERT_TRUE(c->Rotate().ok());
  ASSERT_TRUE(c->Put("b").ok());
  clock.Advance(absl::Seconds(5));
  ASSERT_TRUE(c->Close().ok());
  // The clock was moved 5 seconds after the last write, so the recorded time can only be that of
  // Close.
  EXPECT_EQ(c->Stats().last_close_time, absl::ToUnixSeconds(clock.Now()));
  EXPECT_FALSE(Exists(dir / ".lock"));
  EXPECT_TRUE(Exists(dir / "data"));
  EXPECT_TRUE(Exists(dir / DataName(0)));
  // "b" was never rotated and still sits in the write file. The tiny wakeup, outlasted by the
  // sleep below, is meant to let that file be read as well.
  auto again = MustOpen({WithPath(dir.path()), WithWakeup(absl::Nanoseconds(1))});
  ASSERT_NE(again, nullptr);
  ::usleep(1000);
  EXPECT_THAT(Drain(*again), ElementsAre("a", "b"));
}

}  // namespace
}  // namespace qv::diskcache
