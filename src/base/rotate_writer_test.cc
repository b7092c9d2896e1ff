/*
 * Exercises backup naming and the rotating writer on real files in a temporary directory, mostly
 * with limits of a few bytes so that single short lines force a rotation. The tests judge the
 * outcome from the file system: which names exist, how large the files are and what they hold. One
 * test runs several threads and also counts the open descriptors of the process.
 */
#include "base/rotate_writer.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/civil_time.h"
#include "base/testprog/temp_dir_test_base.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::base {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

// Covers a name with two dots, where the last one starts the extension, and a dotted directory
// with a plain name; 7 ms must print as 007, padded to three digits.
TEST(BackupName, InsertsUtcTimeBeforeTheExtension) {
  absl::Time t = absl::FromCivil(absl::CivilSecond(2024, 5, 1, 2, 20, 30), absl::UTCTimeZone()) +
                 absl::Milliseconds(7);
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/var/log/x.log", "/var/log/x-2024-05-01T02-20-30.007.log"},
      {"x.log", "x-2024-05-01T02-20-30.007.log"},
      {"/d/a.b.log", "/d/a.b-2024-05-01T02-20-30.007.log"},
      {"/d.e/noext", "/d.e/noext-2024-05-01T02-20-30.007"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupName(c.path, t), c.want) << c.path;
}

class RotatingWriterTest : public TempDirTest {
 protected:
  // Lists the live file and its backups together, so expected counts include the live one.
  std::set<std::string> Names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  void Touch(const std::string& name, const std::string& content = "old\n") {
    std::ofstream(dir_ / name) << content;
  }
};

TEST_F(RotatingWriterTest, RotatesBeforeTheWriteThatWouldOverflow) {
  std::string path = (dir_ / "x.log").string();
  auto w = RotatingWriter::Open(path, {.max_bytes = 10, .max_backups = 0, .max_age_days = 0});
  ASSERT_TRUE(w.ok()) << w.status();
  ASSERT_TRUE((*w)->Write("12345\n").ok());
  ASSERT_TRUE((*w)->Write("1234\n").ok());  // 11 bytes would not fit: rotated first
  ASSERT_TRUE((*w)->Write("abcd\n").ok());  // exactly 10 bytes fits
  EXPECT_EQ(Names().size(), 2u);
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "1234\nabcd\n");

  // Refused for its own length, whatever the file holds at the time.
  absl::Status too_long = (*w)->Write("0123456789A");
  EXPECT_EQ(too_long.message(), "write length 11 exceeds maximum file size 10");
}

TEST_F(RotatingWriterTest, AppendsToAnExistingFileAndCountsItsSize) {
  Touch("x.log", "1234567\n");
  auto w = RotatingWriter::Open((dir_ / "x.log").string(),
                                {.max_bytes = 10, .max_backups = 0, .max_age_days = 0});
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->Write("ab\n").ok());  // 8 + 3 > 10
  EXPECT_EQ(Names().size(), 2u);
  EXPECT_EQ(fs::file_size(dir_ / "x.log"), 3u);
}

TEST_F(RotatingWriterTest, KeepsNewestBackupsYoungerThanMaxAge) {
  absl::Time now = absl::Now();
  // Given a bare file name, BackupName returns one without a directory, which Touch can place in
  // the temporary one.
  std::string recent1 = fs::path(BackupName("x.log", now - absl::Hours(1))).string();
  std::string recent2 = fs::path(BackupName("x.log", now - absl::Hours(2))).string();
  std::string recent3 = fs::path(BackupName("x.log", now - absl::Hours(3))).string();
  std::string old = fs::path(BackupName("x.log", now - absl::Hours(24 * 40))).string();
  for (const std::string& n : {recent1, recent2, recent3, old}) Touch(n);
  Touch("y-2020-01-01T00-00-00.000.log");  // another file's backups stay
  Touch("x-notatime.log");
  // The ending is .gz rather than .log, so clean-up does not take this for a backup, though its
  // date is old.
  Touch("x-2020-01-01T00-00-00.000.log.gz");

  auto w = RotatingWriter::Open((dir_ / "x.log").string(),
                                {.max_bytes = 4, .max_backups = 3, .max_age_days = 30});
  ASSERT_TRUE(w.ok());
  // Four bytes fill the file exactly, so the next line has to rotate.
  ASSERT_TRUE((*w)->Write("abc\n").ok());
  ASSERT_TRUE((*w)->Write("def\n").ok());  // rotates: the new backup is the newest
  std::set<std::string> names = Names();
  EXPECT_TRUE(names.count(recent1));
  EXPECT_TRUE(names.count(recent2));
  // The new backup, recent1 and recent2 make up the three allowed, which leaves recent3 at index
  // 3.
  EXPECT_FALSE(names.count(recent3)) << "more than 3 backups kept";
  EXPECT_FALSE(names.count(old)) << "backup older than 30 days kept";
  EXPECT_TRUE(names.count("y-2020-01-01T00-00-00.000.log"));
  EXPECT_TRUE(names.count("x-notatime.log"));
  EXPECT_TRUE(names.count("x-2020-01-01T00-00-00.000.log.gz"));
  EXPECT_EQ(names.size(), 7u);  // x.log, three backups, three foreign files
}

TEST_F(RotatingWriterTest, RotationsInOneMillisecondKeepEveryBackup) {
  auto w = RotatingWriter::Open((dir_ / "x.log").string(),
                                {.max_bytes = 2, .max_backups = 0, .max_age_days = 0});
  ASSERT_TRUE(w.ok());
  // Each two-byte line fills the file, so each write after the first rotates, and backups falling
  // in one millisecond must get different names.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE((*w)->Write("a\n").ok());
  EXPECT_EQ(Names().size(), 20u);  // 19 backups and the live file
}

// Writers on several threads (the HTTP access log) lose no line across
// rotations and leave no descriptor of a rotated file open.
TEST_F(RotatingWriterTest, ConcurrentWritersLoseNothingAndLeakNoDescriptor) {
  auto open_fds = [] {
    // The iterator's own descriptor is in both counts and cancels out in the comparison.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto fds_before = open_fds();
  constexpr int kThreads = 8, kLines = 300;
  {
    auto w = RotatingWriter::Open((dir_ / "x.log").string(),
                                  {.max_bytes = 4096, .max_backups = 0, .max_age_days = 0});
    ASSERT_TRUE(w.ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // A line is 50 bytes, so 81 fit in 4096 and the 2400 lines take 30 files, that is 29
        // rotations.
        const std::string line = "writer " + std::to_string(t) + " " + std::string(40, 'x') + "\n";
        for (int i = 0; i < kLines; ++i) EXPECT_TRUE((*w)->Write(line).ok());
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(open_fds(), fds_before + 1) << "only the live file stays open";
  }
  size_t lines = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::ifstream in(e.path());
    for (std::string l; std::getline(in, l);) {
      // A line cut short or mixed with another thread's would fail this pattern.
      EXPECT_TRUE(l.starts_with("writer ") && l.ends_with(std::string(40, 'x'))) << l;
      ++lines;
    }
    EXPECT_LE(fs::file_size(e.path()), 4096u);
  }
  EXPECT_EQ(lines, size_t{kThreads} * kLines);
  // The writer went out of scope with the block above, which closed the live file.
  EXPECT_EQ(open_fds(), fds_before);
}

TEST_F(RotatingWriterTest, OpenFailsForADirectory) {
  // A directory cannot be opened for writing, so the error comes from Open itself.
  auto w =
      RotatingWriter::Open(dir_.string(), {.max_bytes = 2, .max_backups = 0, .max_age_days = 0});
  EXPECT_FALSE(w.ok());
}

}  // namespace
}  // namespace qv::base
