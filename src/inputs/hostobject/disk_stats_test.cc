// The two DiskStats implementations and FilterUsage.
#include "inputs/hostobject/disk_stats.h"

#include "base/testprog/temp_dir_test_base.h"
#include "gtest/gtest.h"

namespace qv::inputs::hostobject {
namespace disk_stats_test {

// Stands in for the real runner: starts nothing, hands back whatever `result` holds and keeps the
// last command line.
class RecordingRunner : public service::CommandRunner {
 public:
  service::CommandResult result;
  std::vector<std::string> args;
  service::CommandResult Run(std::string_view name, bool, const std::vector<std::string>& a) override {
    args = a;
    // The program name goes in front, so that one comparison checks the whole command line.
    args.insert(args.begin(), std::string(name));
    return result;
  }
  std::optional<std::string> LookPath(std::string_view) override { return std::nullopt; }
};

// One runner serves all the cases, so what is set in its result stays in force for the later
// calls.
TEST(NSEnterDiskstats, RunsStatInTheHostMountNamespace) {
  RecordingRunner runner;
  runner.result.output = "4096 100 25 10 4\n";
  NSEnterDiskstatsImpl stats(&runner, /*container_mode=*/true);
  auto u = stats.Usage("/data", "/rootfs");
  ASSERT_TRUE(u.ok()) << u.status();
  // 4096 bytes times 100 blocks.
  EXPECT_EQ(u->Total, 409600u);
  // The host root "/rootfs" was passed, yet the command gets plain "/data": process 1 does not see
  // that prefix.
  EXPECT_EQ(runner.args, (std::vector<std::string>{"nsenter", "--target", "1", "--mount", "--",
                                                   "stat", "-c", "%s %b %f %c %d", "-f", "/data"}));

  // The stderr text is still empty here, so the message must end after the error.
  runner.result.error = absl::UnknownError("exit status 1");
  runner.result.exit_code = 1;
  EXPECT_EQ(stats.Usage("/gone", "").status().message(),
            "failed to run nsenter command for '/gone': exit status 1");
  // The closing line feed checks that stderr is trimmed before it is appended.
  runner.result.error_output = "stat: cannot read file system information for '/gone'\n";
  EXPECT_EQ(stats.Usage("/gone", "").status().message(),
            "failed to run nsenter command for '/gone': exit status 1, stderr: stat: cannot read "
            "file system information for '/gone'");

  // The runner still holds the failing result, so getting the other message shows that the refusal
  // comes before any command.
  NSEnterDiskstatsImpl outside(&runner, /*container_mode=*/false);
  EXPECT_EQ(outside.Usage("/", "").status().message(), "nsenter not implemented under \"linux\"");
}

class DirectDiskStatsTest : public base::TempDirTest {};

// "/" joined to the temporary directory must give the directory itself without a closing slash.
TEST_F(DirectDiskStatsTest, JoinsPathsOutsideTheHostRoot) {
  DiskStatsImpl stats;
  auto joined = stats.Usage("/", dir_.string());
  ASSERT_TRUE(joined.ok()) << joined.status();
  EXPECT_EQ(joined->Path, dir_.string());
  EXPECT_GT(joined->Total, 0u);

  // A path that already begins with the host root must not be joined to it a second time.
  auto inside = stats.Usage(dir_.string(), dir_.string());
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->Path, dir_.string());

  EXPECT_FALSE(stats.Usage("/no/such/mount", "").ok());
}

// Usage succeeds here, so a failure seen by FilterUsage can come only from the partition list.
class FailingPartitions : public DiskStats {
 public:
  absl::StatusOr<std::vector<PartitionStat>> Partitions() override {
    return absl::NotFoundError("open /proc/self/mounts: cannot read file");
  }
  absl::StatusOr<UsageStat> Usage(const std::string&, const std::string&) override {
    return UsageStat{};
  }
};

TEST(FilterUsage, FailedListFailsTheCall) {
  FailingPartitions stats;
  EXPECT_EQ(FilterUsage(stats, "").status().message(),
            "Partitions(): open /proc/self/mounts: cannot read file");
}

}  // namespace disk_stats_test
}  // namespace qv::inputs::hostobject
