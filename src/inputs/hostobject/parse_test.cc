// Parsers of the host statistics helpers: stat -f output, file-nr, the
// conntrack statistics, and the stripping of the host root.
#include <string>

#include "gtest/gtest.h"
#include "inputs/hostobject/conntrack.h"
#include "inputs/hostobject/disk_stats.h"
#include "inputs/hostobject/filefd.h"

namespace qv::inputs::hostobject {
namespace parse_test {

// The fields are block size, total blocks, free blocks, total inodes and free inodes. Sizes are 8
// * 100 = 800 and 8 * 25 = 200, leaving 600 used, or 75%; inodes are 10 - 4 = 6 used, or 60%.
TEST(ParseStatF, ComputesSizesAndPercentages) {
  auto u = ParseStatF("8 100 25 10 4\n");
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->Total, 800u);
  EXPECT_EQ(u->Free, 200u);
  EXPECT_EQ(u->Used, 600u);
  EXPECT_DOUBLE_EQ(u->UsedPercent, 75);
  EXPECT_EQ(u->InodesTotal, 10u);
  EXPECT_EQ(u->InodesFree, 4u);
  EXPECT_EQ(u->InodesUsed, 6u);
  EXPECT_DOUBLE_EQ(u->InodesUsedPercent, 60);
  // The text does not name the file system, so the parser leaves Path empty.
  EXPECT_EQ(u->Path, "");
}

TEST(ParseStatF, EdgeCases) {
  auto no_bsize = ParseStatF("x 100 25 10 4");
  EXPECT_EQ(no_bsize.status().message(),
            "failed to parse block size from stat -f output: x 100 25 10 4");
  EXPECT_FALSE(ParseStatF("").ok());

  auto empty_fs = ParseStatF("4096 0 0 0 0");
  ASSERT_TRUE(empty_fs.ok());
  // With zero totals the percentages must be 0; a plain 0/0 would give NaN, which fails this
  // comparison.
  EXPECT_EQ(empty_fs->UsedPercent, 0);
  EXPECT_EQ(empty_fs->InodesUsedPercent, 0);

  // The empty part between two blanks takes a position: 100 is at #2.
  auto shifted = ParseStatF("8  100 25");
  ASSERT_TRUE(shifted.ok());
  // The empty part stands for the total and counts as 0, while 100 lands in the free position: 8 *
  // 100 = 800. Missing inode fields do not fail the parse.
  EXPECT_EQ(shifted->Total, 0u);
  EXPECT_EQ(shifted->Free, 800u);

  // A later line overwrites an earlier one.
  auto two_lines = ParseStatF("8 100 25 10 4\n\n  16 10 5 2 1  \n");
  ASSERT_TRUE(two_lines.ok());
  // 16 * 10 from the last line; the blank line and the padding around the numbers are tolerated.
  EXPECT_EQ(two_lines->Total, 160u);
}

TEST(ParseFileNr, Cases) {
  auto ok = ParseFileNr("1024\t0\t1048576\n", "/proc/sys/fs/file-nr");
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(ok->Allocated, 1024);
  EXPECT_EQ(ok->Maximum, 1048576);
  // Mega means 10^6 here, not 2^20: 1048576 / 1000000.
  EXPECT_DOUBLE_EQ(ok->MaximumMega, 1.048576);

  // A null `error` means that only the failure is checked, not its text. The third case shows that
  // fields must be separated by tabs, not blanks.
  struct FileNrCase {
    const char* text;
    const char* error;
  } cases[] = {
      {"1024\t0", "couldn't get file-nr: unexpected number of file stats in \"/f\""},
      {"", "couldn't get file-nr: unexpected number of file stats in \"/f\""},
      {"1024 0 1048576", "couldn't get file-nr: unexpected number of file stats in \"/f\""},
      {"x\t0\t5", "invalid value x in file-nr: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"\x01\xff\t0\t\x80", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ParseFileNr(c.text, "/f");
    EXPECT_FALSE(r.ok()) << c.text;
    if (c.error) {
      EXPECT_EQ(r.status().message(), c.error);
    }
  }
}

TEST(ParseConntrackStatistics, SumsColumnsAndRefusesOddLines) {
  const std::string header = "entries clashres found new invalid ignore ...\n";
  // Columns are hexadecimal and summed over the lines: a + a is 20 and c + c is 24. The last
  // column adds 0x11 and 1, giving 0x12.
  auto sums = ParseConntrackStatistics(
      header +
      "1 0 3 0 5 6 0 0 9 a b c 0 0 0 0 11\n"
      "1 0 3 0 5 6 0 0 9 a b c 0 0 0 0 1\n");
  ASSERT_TRUE(sums.ok()) << sums.status();
  EXPECT_EQ(sums->found, 6u);
  EXPECT_EQ(sums->invalid, 10u);
  EXPECT_EQ(sums->ignore, 12u);
  EXPECT_EQ(sums->insert, 18u);
  EXPECT_EQ(sums->insertFailed, 20u);
  EXPECT_EQ(sums->drop, 22u);
  EXPECT_EQ(sums->earlyDrop, 24u);
  EXPECT_EQ(sums->searchRestart, 0x12u);

  // A line with 16 columns is accepted as well; searchRestart, the 17th, then stays 0.
  auto sixteen = ParseConntrackStatistics(header + "1 0 3 0 5 6 0 0 9 a b c 0 0 0 0\n");
  ASSERT_TRUE(sixteen.ok());
  EXPECT_EQ(sixteen->searchRestart, 0u);
  EXPECT_EQ(sixteen->found, 3u);

  // Refused are a line of 3 columns, one of 18, and one of 17 whose last value is not hexadecimal.
  for (const char* bad : {"1 2 3\n", "1 0 3 0 5 6 0 0 9 a b c 0 0 0 0 1 2\n",
                          "1 0 3 0 5 6 0 0 9 a b c 0 0 0 0 zz\n"}) {
    EXPECT_FALSE(ParseConntrackStatistics(header + bad).ok()) << bad;
  }
  // Empty text, without even a header line, is not an error.
  EXPECT_TRUE(ParseConntrackStatistics("").ok());
}

// The root is removed as a run of characters, not as a path component, so "/rootfs9" becomes "9".
// The root itself becomes "/" instead of an empty string, and an empty root changes nothing.
TEST(TrimPartitionHostPath, StripsByCharacters) {
  struct TrimCase {
    const char* root;
    const char* in;
    const char* out;
  } cases[] = {
      {"/rootfs", "/rootfs", "/"},
      {"/rootfs", "/rootfs/data", "/data"},
      {"/rootfs", "/boot", "/boot"},
      {"/rootfs", "/rootfs9", "9"},
      {"", "/rootfs/data", "/rootfs/data"},
  };
  for (const auto& c : cases) {
    PartitionStat p{c.in, c.in, "ext4", "rw"};
    PartitionStat& same = TrimPartitionHostPath(c.root, p);
    // The partition is changed in place and the same object is returned, not a copy.
    EXPECT_EQ(&same, &p);
    EXPECT_EQ(p.Device, c.out) << c.root << " " << c.in;
    EXPECT_EQ(p.Mountpoint, c.out) << c.root << " " << c.in;
  }
}

}  // namespace parse_test
}  // namespace qv::inputs::hostobject
