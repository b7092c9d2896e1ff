/*
 * Pins the install layout, path clean-up, directory creation and shared tables to exact values.
 * The layout checks expect the Linux install directory, while the tests that touch the disk build
 * their own layout under a temporary directory or under /proc, so the real install directory is
 * not written.
 */
#include "base/install_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qv::base {
namespace {

TEST(InstallPaths, LinuxLayout) {
  EXPECT_EQ(InstallDir(), "/usr/local/quorvel");
  EXPECT_EQ(Paths().MainConfPath, "/usr/local/quorvel/conf.d/quorvel.conf");
  EXPECT_EQ(Paths().CacheDir, "/usr/local/quorvel/cache");
  EXPECT_EQ(Paths().KVPath, "/usr/local/quorvel/data/.kv");
  EXPECT_EQ(Paths().PipelinePatternDir, "/usr/local/quorvel/pipeline/pattern");
  // An empty install directory must give relative paths, not ones at the root.
  EXPECT_EQ(InstallLayout::For("").DataDir, "data");
}

TEST(InstallPaths, JoinToCacheDir) {
  const std::string cache = Paths().CacheDir;
  struct Case {
    std::string_view in;
    std::string want;
  };
  // The last two rows differ from the rest: absolute input comes back untouched, even with ".." in
  // it, while "../x" is resolved against the cache directory.
  const Case cases[] = {
      {"", cache},
      {"wal", cache + "/wal"},
      {"a/../b", cache + "/b"},
      {"../x", "/usr/local/quorvel/x"},
      {"/var/x", "/var/x"},
      {"/var/../x", "/var/../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinToCacheDir(c.in), c.want) << c.in;
}

TEST(InstallPaths, CleanPath) {
  struct Case {
    std::string_view in, want;
  };
  // Covers ".." in each position: kept at the front of a relative path, dropped at the root, and
  // cancelling a name, down to "." when nothing is left.
  const Case cases[] = {{"", "."},       {"a//b/", "a/b"}, {"/../a", "/a"}, {"../../a", "../../a"},
                        {"a/./b/..", "a"}, {"/", "/"},     {"a/..", "."}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(InstallPaths, InitDirsMakesEveryDirectoryOnce) {
  char tmpl[] = "/tmp/qv-dirs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // "install" does not exist yet, so InitDirs has to create the parent as well.
  const InstallLayout layout = InstallLayout::For(std::string(tmpl) + "/install");
  InitDirs(layout);
  // The second run finds every directory in place and must accept that, as happens on each
  // restart.
  InitDirs(layout);
  for (const std::string& d : {layout.DataRUMDir, layout.ConfdDir, layout.PipelinePatternDir,
                               layout.GitReposDir, layout.PythonDDir, layout.PipelineRemoteDir,
                               layout.CacheDir, layout.PipelineDir + "/custom_object"}) {
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask strips the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << d;
  }
  // The layout names this path, but InitDirs does not create it.
  EXPECT_FALSE(std::filesystem::exists(layout.RecorderDir));
  std::filesystem::remove_all(tmpl);
}

TEST(InstallPathsDeathTest, InitDirsFailureIsFatal) {
  // /proc accepts no new directories, even from root, so creation is sure to fail.
  const InstallLayout layout = InstallLayout::For("/proc/qv-no-such/install");
  // The death test runs the call in a child process, so the fatal log's exit with code 1 does not
  // end the test run.
  EXPECT_EXIT(InitDirs(layout), testing::ExitedWithCode(1), "");
}

TEST(InstallPaths, TablesAndLegends) {
  EXPECT_EQ(WriteRouteCategories().size(), 11u);
  EXPECT_EQ(WriteRouteCategories().at("/v1/write/metrics"), "metric");
  EXPECT_EQ(WriteRouteCategories().at("/v1/write/metric"), "metric");
  EXPECT_EQ(WriteRouteCategories().count("/v1/write/dialtesting"), 0u);
  ASSERT_EQ(AllPlatformLegends().size(), 5u);
  ASSERT_EQ(AllPlatformLegendsWithElection().size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(AllPlatformLegends()[i], AllPlatformLegendsWithElection()[i]);
  }
  // Looking up a double key works here because both sides use the same literal and so the same
  // bits.
  EXPECT_EQ(DefaultObjectives().at(0.99), 0.01);
  EXPECT_EQ(Switches().GlobalHostName, "not-set");
}

}  // namespace
}  // namespace qv::base
