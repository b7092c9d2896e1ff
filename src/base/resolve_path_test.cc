/*
 * Builds one temporary tree of files and links, then runs a table of paths through both functions,
 * so each row states the resolved path and whether it counts as inside "in".
 */
#include "base/resolve_path.h"

#include <filesystem>
#include <fstream>

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"

namespace qv::base {
namespace {

TEST(ResolvePath, LinksAreFollowedAndMissingTailsKept) {
  TestTempDir root;
  // The temporary directory may itself lie behind a link, so expected paths are built on its
  // resolved form.
  const std::string real = ResolveLinks(root.path().string()).value();
  std::filesystem::create_directories(root.At("in/sub"));
  std::ofstream(root.At("in/file")) << "x";
  std::filesystem::create_symlink(root.At("in/sub"), root.At("in/to_sub"));
  std::filesystem::create_symlink("/etc", root.At("in/to_etc"));
  std::filesystem::create_symlink(root.At("none"), root.At("in/dangling"));
  std::filesystem::create_symlink(root.At("in/loop"), root.At("in/loop"));
  struct Case {
    std::string path;
    std::optional<std::string> want;
    bool inside;  // LeadsInside(path, root/in)
  };
  // Failing rows differ in cause: lstat finds the dangling link, the loop gives ELOOP, and
  // in/file/below gives ENOTDIR because a plain file stands in the middle.
  const Case cases[] = {
      {root.At("in/file"), real + "/in/file", true},
      {root.At("in/new/deeper"), real + "/in/new/deeper", true},
      {root.At("in/to_sub/x"), real + "/in/sub/x", true},
      {root.At("in/to_etc/passwd"), "/etc/passwd", false},
      {root.At("in/dangling"), std::nullopt, false},
      {root.At("in/dangling/x"), std::nullopt, false},
      {root.At("in/loop"), std::nullopt, false},
      {root.At("in/file/below"), std::nullopt, false},
      {root.At("in"), real + "/in", false},
      {"relative/path", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveLinks(c.path), c.want) << c.path;
    EXPECT_EQ(LeadsInside(c.path, root.At("in")), c.inside) << c.path;
  }
}

}  // namespace
}  // namespace qv::base
