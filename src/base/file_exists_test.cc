/*
 * Builds a file, a directory and three symbolic links in a temporary directory, then checks the
 * answer of IsFileExists for each of them, for paths that lead nowhere, for an empty path and for
 * a device.
 */
#include "base/file_exists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/test_temp_dir.h"

namespace qv::base {
namespace {

namespace fs = std::filesystem;

class IsFileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path& dir = tmp_.path();
    // The stream is a temporary, so the file is written and closed when this statement ends,
    // before the links to it are made.
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "dir");
    fs::create_symlink(dir / "file", dir / "link_to_file");
    fs::create_symlink(dir / "dir", dir / "link_to_dir");
    fs::create_symlink(dir / "missing", dir / "dangling");
  }

  TestTempDir tmp_;
};

TEST_F(IsFileExistsTest, OnlyRegularFilesFollowingLinks) {
  struct Case {
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"file", true},      {"link_to_file", true}, {"dir", false},        {"link_to_dir", false},
      {"dangling", false}, {"missing", false},     {"file/below", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFileExists(tmp_.At(c.name)), c.want) << c.name;
  EXPECT_FALSE(IsFileExists(""));
  EXPECT_FALSE(IsFileExists("/dev/null"));
}

}  // namespace
}  // namespace qv::base
